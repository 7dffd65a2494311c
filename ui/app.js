"use strict";

// The reader's page script. Every request goes through the native bridge
// (window.shell.invoke / window.shell.listen); the page keeps no timer, uses
// no storage and never reaches the network itself. The native "tick" is its
// only clock, and the generation counter `epoch` decides which asynchronous
// answers still count.

// ---------------------------------------------------------------------------
// Elements

const byId = (id) => document.getElementById(id);

const toolbarEl = byId("toolbar");
const pagesEl = byId("pages");
const activityEl = byId("activity");
const docNameEl = byId("doc-name");
const pageInfoEl = byId("page-info");
const btnPrev = byId("btn-prev");
const btnNext = byId("btn-next");
const btnInfo = byId("btn-info");
const infoPopover = byId("info-popover");
const blurOverlay = byId("blur-overlay");
const homeForm = byId("home-form");
const linkInput = byId("link-input");
const linkError = byId("link-error");
const linkField = linkInput.closest(".field");
const destroyedTitle = byId("destroyed-title");
const destroyedText = byId("destroyed-text");
const deviceTitle = byId("device-title");
const deviceText = byId("device-text");
const deviceAction = byId("device-action");
const deviceWait = byId("device-wait");
const deviceHome = byId("device-home");
const errorTitle = byId("error-title");
const errorText = byId("error-text");
const errorRetry = byId("error-retry");

// ---------------------------------------------------------------------------
// Texts

const PLACEHOLDER = "\u2013";
const LOADING_NAME = "Chargement\u2026";

const ERROR_TITLE = "Impossible d'ouvrir ce document";
const ERROR_TEXT = "Vérifiez le lien reçu ou réessayez dans quelques instants.";
const NETWORK_TITLE = "Connexion impossible";
const NETWORK_TEXT = "Vérifiez votre connexion, puis réessayez.";

const EXPIRED_REASON = "This link has expired";
const EXPIRED_TITLE = "Ce lien a expiré";
const EXPIRED_TEXT = "Il n'est plus valable. Demandez un nouveau lien à l'expéditeur.";
const WITHDRAWN_TITLE = "Ce document n'est plus disponible";
const WITHDRAWN_TEXT = "L'expéditeur a retiré l'accès à ce document. Il ne peut plus être consulté.";

const EMPTY_LINK = "Collez le lien reçu par e-mail ou message.";
const NOT_A_LINK = "Ce lien n'est pas un lien Ombrelite.";

const deviceTexts = {
  pending: {
    title: "Lien réservé à un autre appareil",
    text:
      "Ce document a déjà été ouvert sur un autre appareil. L'expéditeur vient d'être prévenu : " +
      "s'il autorise celui-ci, le document s'affichera ici.",
  },
  refused: {
    title: "Accès refusé",
    text: "L'expéditeur n'a pas autorisé cet appareil à ouvrir ce document.",
  },
  ended: {
    title: "Lecture en cours ailleurs",
    text:
      "Ce document vient d'être ouvert sur un autre appareil ou dans une autre fenêtre. " +
      "Il ne peut être lu qu'à un seul endroit à la fois.",
  },
};

// Top of a page after a jump: the list's own top padding.
const PAGE_TOP_GAP = 24;
// How much longer than the quickest press of a held arrow a key repeat may
// have waited and still step, in ms: about one repeat at the usual rates.
const REPEAT_SLACK = 50;

// Far beyond any real document (the longest run to a few tens of thousands
// of pages), yet low enough that the list of one element per page stays
// within a desktop's memory: a larger count is an invalid answer.
const MAX_PAGES = 100000;

// The web view decodes a page's image whole, at the size its header
// declares, whatever its size on screen: a few hundred kilobytes of a
// well-compressed image can declare gigabytes of pixels. A page may declare
// up to 40 million pixels, over four times a 300 dpi A4 page (8.7 million)
// and room for one at 600 dpi (34.8 million); its decoding then costs up to
// 160 MB.
const MAX_PAGE_PIXELS = 40e6;
// What the images held at once may cost to decode, in bytes. The web view
// takes about a quarter more than the pixels, over some 180 MiB of its own:
// so held, the web process stays under 700 MiB with room to spare. Nine
// 300 dpi A4 pages fit, so that the pages near the reader all show.
const IMAGE_BUDGET = 320 * 1024 * 1024;

// ---------------------------------------------------------------------------
// Page state

let link = null; // the open link: null exactly on the home screen
let epoch = 0; // moves on with every new link or session; stale answers compare unequal
let session = null; // held only while reading
let phase = "home";
let totalPages = 0;
let currentPage = 1;
let inBackground = false; // gone to the background since last uncovered (covering state)
let veilColor = solidVeil(); // the opaque veil's colour in the colour scheme now in force
let coverColor; // the cover layer's colour last given to the window (covering state)
let uncoverings = 0; // so that no word is sent for a covering since ended (covering state)
let described = false; // the open link's metadata has arrived in this page
const shown = new Map(); // page number -> { url: object URL of its image bytes, cost: of decoding them }
const held = new Set(); // page numbers whose image element has its image (within IMAGE_BUDGET)
const inFlight = new Set(); // page numbers with a view_page call under way
let ticking = false;
let scrollQueued = false;
let pageEls = []; // the page elements, page n at index n - 1
let readyCount = 0; // page elements showing their image
let sightFirst = 1; // the pages in sight, sightFirst to sightLast (none when sightLast < sightFirst)
let sightLast = 0;
let place = null; // where the reader is, kept through a change of the list's size
// Where the last page step sent the list, until the list gets there or is
// scrolled some other way: steps faster than the smooth scroll each go one
// page on from there, not from the page still under the indicator's line.
let aimedPage = null;
let aimedTop = 0;
// The least time a press of the arrow held now waited before it reached the
// page.
let leastWait = 0;

// ---------------------------------------------------------------------------
// Bridge

// The translucent toolbar, popover and veil need backdrop filters, which a
// web view may understand and yet not draw: only the shell knows. Without
// its word the page keeps them opaque.
if (window.shell?.drawsBackdrops === true) document.documentElement.classList.add("backdrops");

// Any failure of the bridge, thrown or rejected, becomes a rejection.
function call(command, args) {
  try {
    return Promise.resolve(window.shell.invoke(command, args));
  } catch (error) {
    return Promise.reject(error);
  }
}

function listen(event, handler) {
  try {
    return Promise.resolve(window.shell.listen(event, handler));
  } catch (error) {
    return Promise.reject(error);
  }
}

// For commands whose answer the page does not use.
function send(command, args) {
  call(command, args).catch(() => {});
}

function isObject(value) {
  return value !== null && typeof value === "object";
}

function member(value, key) {
  return isObject(value) ? value[key] : undefined;
}

function isLink(value) {
  return isObject(value) && typeof value.base === "string" && typeof value.token === "string";
}

function sameLink(a, b) {
  return a !== null && b !== null && a.base === b.base && a.token === b.token;
}

function linkArgs() {
  return { base: link.base, token: link.token };
}

// ---------------------------------------------------------------------------
// Status and screens

function report() {
  syncCoverColor();
  send("report_state", {
    status: {
      phase,
      totalPages,
      currentPage,
      pagesShown: readyCount,
      covered: blurOverlay.classList.contains("active"),
      focused: document.hasFocus(),
    },
  });
}

function setPhase(next) {
  phase = next;
  report();
}

function hideOverlays() {
  for (const overlay of document.querySelectorAll(".overlay.solid")) overlay.classList.remove("active");
}

function closeInfo() {
  if (infoPopover.hidden) return;
  infoPopover.hidden = true;
  btnInfo.setAttribute("aria-expanded", "false");
}

function showSolid(id) {
  pagesEl.classList.remove("busy");
  closeInfo();
  hideOverlays();
  const screen = byId(id);
  screen.classList.add("active");
  focusScreen(screen);
}

function showError(title = ERROR_TITLE, text = ERROR_TEXT) {
  purgePages();
  errorTitle.textContent = title;
  errorText.textContent = text;
  showSolid("error-overlay");
  setPhase("error");
}

function networkError() {
  showError(NETWORK_TITLE, NETWORK_TEXT);
}

function showDestroyed(reason) {
  session = null;
  purgePages();
  const expired = reason === EXPIRED_REASON;
  destroyedTitle.textContent = expired ? EXPIRED_TITLE : WITHDRAWN_TITLE;
  destroyedText.textContent = expired ? EXPIRED_TEXT : WITHDRAWN_TEXT;
  showSolid("destroyed-overlay");
  setPhase("unavailable");
}

function showAppOnly() {
  purgePages();
  showSolid("app-only-overlay");
  setPhase("app-only");
}

function showDeviceState(kind) {
  deviceTitle.textContent = deviceTexts[kind].title;
  deviceText.textContent = deviceTexts[kind].text;
  deviceAction.hidden = kind !== "ended";
  deviceWait.hidden = kind !== "pending";
  deviceHome.hidden = kind === "ended";
  purgePages();
  showSolid("device-overlay");
  setPhase(kind);
}

// ---------------------------------------------------------------------------
// Opening a link and keeping its session

// What the former link left behind goes: its answers (a new epoch), its
// session, document, pages, screens and popover. `next` is the link open from
// now on, or null.
function leaveDocument(next) {
  epoch += 1;
  pressedOnScreen = null;
  link = next;
  session = null;
  totalPages = 0;
  described = false;
  clearPages();
  hideOverlays();
  closeInfo();
}

function goHome() {
  leaveDocument(null);
  blurOverlay.classList.remove("active");
  document.body.className = "home";
  send("set_document_title", { name: null });
  setPhase("home");
  linkInput.focus();
}

// The reading layout for `next`, without its document yet, covered while
// the window is away.
function takeUp(next) {
  leaveDocument({ base: next.base, token: next.token });
  currentPage = 1;
  document.body.className = "reading";
  docNameEl.textContent = LOADING_NAME;
  pageInfoEl.textContent = PLACEHOLDER;
  btnPrev.disabled = true;
  btnNext.disabled = true;
  coverIfAway();
}

function openLink(next) {
  if (sameLink(link, next) && (phase === "loading" || phase === "reading" || phase === "pending")) return;
  takeUp(next);
  load();
}

// After the page's process ended, the native side hands back the link of a
// screen that needed no request (read elsewhere, refused, phone only, error,
// or the error screen after repeated ends): the same screen shows again,
// and the service is asked nothing until the user presses its button.
const SCREENS = {
  ended: () => showDeviceState("ended"),
  refused: () => showDeviceState("refused"),
  "app-only": () => showAppOnly(),
  error: () => showError(),
};

function showAgain(next, screen) {
  takeUp(next);
  docNameEl.textContent = "";
  SCREENS[screen]();
}

// A page count no real document has makes the whole answer invalid.
function tooManyPages(meta) {
  return typeof meta.pageCount === "number" && meta.pageCount > MAX_PAGES;
}

async function load() {
  epoch += 1;
  const mine = epoch;
  hideOverlays();
  pagesEl.classList.add("busy");
  setPhase("loading");

  let answer;
  try {
    answer = await call("view_meta", linkArgs());
  } catch {
    if (epoch === mine) networkError();
    return;
  }
  if (epoch !== mine) return;

  const status = member(answer, "status");
  const meta = member(answer, "body");
  if (status === 404 || status === 410) {
    showDestroyed(member(meta, "error"));
    return;
  }
  if (status !== 200 || !isObject(meta) || tooManyPages(meta)) {
    showError();
    return;
  }

  described = true;
  const name = typeof meta.documentName === "string" ? meta.documentName : null;
  docNameEl.textContent = name ?? "";
  docNameEl.title = name ?? "";
  send("set_document_title", { name });

  if (meta.appOnly === true) {
    showAppOnly();
    return;
  }

  totalPages = Number.isSafeInteger(meta.pageCount) && meta.pageCount > 0 ? meta.pageCount : 0;
  buildPages();
  await openSession();
}

async function openSession() {
  const mine = epoch;
  let answer;
  try {
    answer = await call("view_open", linkArgs());
  } catch {
    // While the sender is asked, the next tick simply asks again.
    if (epoch === mine && phase !== "pending") networkError();
    return;
  }
  if (epoch !== mine) return;

  const status = member(answer, "status");
  const body = member(answer, "body");
  const granted = member(body, "session");
  const error = member(body, "error");

  if (status === 200 && typeof granted === "string" && granted !== "") {
    session = granted;
    epoch += 1;
    pressedOnScreen = null;
    hideOverlays();
    phase = "reading";
    // The list takes the page keys before the phase is reported.
    settleFocus();
    report();
    // Directly, not on an animation frame: frames are paused while the
    // window is hidden or occluded, and the first pages must still come.
    onScroll();
  } else if (status === 403 && error === "device_pending") {
    showDeviceState("pending");
  } else if (status === 403 && error === "device_refused") {
    showDeviceState("refused");
  } else if (status === 403 && error === "app_only") {
    showAppOnly();
  } else if (status === 404 || status === 410) {
    showDestroyed(error);
  } else {
    showError();
  }
}

function sessionEnded() {
  session = null;
  epoch += 1;
  showDeviceState("ended");
}

async function checkSession() {
  if (phase !== "reading" || session === null) return;
  const mine = epoch;
  let answer;
  try {
    answer = await call("view_session", { ...linkArgs(), session });
  } catch {
    return;
  }
  if (epoch !== mine || phase !== "reading") return;

  const status = member(answer, "status");
  const body = member(answer, "body");
  if (status === 404 || status === 410) {
    showDestroyed(member(body, "error"));
  } else if (status === 200 && member(body, "active") === false) {
    sessionEnded();
  } else {
    // Pages whose request failed get another chance.
    loadVisible();
  }
}

async function takeLink() {
  let answer;
  try {
    answer = await call("take_link", {});
  } catch {
    answer = null;
  }
  const next = isLink(answer) ? answer : null;
  const screen = member(answer, "screen");
  if (next !== null && Object.hasOwn(SCREENS, screen)) showAgain(next, screen);
  else if (next !== null) openLink(next);
  return next;
}

async function onTick() {
  if (ticking) return;
  ticking = true;
  try {
    if (phase === "reading") await checkSession();
    else if (phase === "pending") await openSession();
  } finally {
    ticking = false;
  }
}

// ---------------------------------------------------------------------------
// Page images
//
// What a page's image will cost the web view to decode, read from its header
// before anything decodes it. Only formats whose header gives the size the
// decoder will allocate are admitted: PNG, JPEG, GIF, WebP, BMP and ICO. Any
// other bytes fail the page as bytes that do not decode do: AVIF too, whose
// container declares a size that the AV1 stream inside need not keep to. So
// do animations, whose frames the web view keeps decoded side by side: a
// page is one still image.

const BYTES_PER_PIXEL = 4;

// The decoding cost in bytes, or null when the image is not admitted: an
// unknown format, a header cut short or malformed, no pixels at all, more
// pixels than a page may have, or a cost over the whole budget.
function decodeCost(bytes) {
  if (!(bytes instanceof ArrayBuffer)) return null;
  let image = null;
  try {
    image = declaredImage(new DataView(bytes));
  } catch (error) {
    // A read past the end: the header is cut short.
    if (!(error instanceof RangeError)) throw error;
  }
  if (image === null) return null;
  const pixels = image.width * image.height;
  if (pixels === 0 || pixels > MAX_PAGE_PIXELS) return null;
  const cost = pixels * (BYTES_PER_PIXEL + (image.extra ?? 0));
  return cost <= IMAGE_BUDGET ? cost : null;
}

// { width, height, extra }: extra is what the decoder holds besides the
// pixels, in bytes per pixel. Null for a format not admitted.
function declaredImage(view) {
  const has = (...signature) => signature.every((byte, i) => view.byteLength > i && view.getUint8(i) === byte);
  if (has(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)) return pngImage(view, 0);
  if (has(0xff, 0xd8, 0xff)) return jpegImage(view);
  if (has(0x47, 0x49, 0x46, 0x38)) return gifImage(view);
  if (has(0x52, 0x49, 0x46, 0x46) && fourCC(view, 8) === "WEBP") return webpImage(view);
  if (has(0x42, 0x4d)) return bmpImage(view, 14);
  if (has(0, 0, 1, 0) || has(0, 0, 2, 0)) return icoImage(view);
  return null;
}

function fourCC(view, at) {
  let text = "";
  for (let i = 0; i < 4; i += 1) text += String.fromCharCode(view.getUint8(at + i));
  return text;
}

// The header chunk, which must come first, after the signature at `at`. An
// interlaced image is decoded through a second buffer of up to four bytes a
// pixel. An animation control chunk before the image data makes it an
// animation.
function pngImage(view, at) {
  if (fourCC(view, at + 12) !== "IHDR") return null;
  for (let chunk = at + 8; fourCC(view, chunk + 4) !== "IDAT"; chunk += 12 + view.getUint32(chunk)) {
    if (fourCC(view, chunk + 4) === "acTL") return null;
  }
  const interlaced = view.getUint8(at + 28) !== 0;
  return { width: view.getUint32(at + 16), height: view.getUint32(at + 20), extra: interlaced ? 4 : 0 };
}

// The first frame header. A progressive image, or one whose first scan does
// not hold every component, is decoded through a buffer of all its
// coefficients: two bytes per sample of each component, at its sampling.
function jpegImage(view) {
  let frame = null;
  let at = 2;
  for (;;) {
    if (view.getUint8(at) !== 0xff) return null;
    const marker = view.getUint8(at + 1);
    // Fill bytes before a marker, and the markers without a length.
    if (marker === 0xff) {
      at += 1;
      continue;
    }
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      at += 2;
      continue;
    }
    if (marker === 0xd8 || marker === 0xd9) return null;
    if (marker === 0xda) {
      if (frame === null) return null;
      const wholeScan = view.getUint8(at + 4) === frame.components.length;
      if (wholeScan && !frame.progressive) return frame.image;
      const [maxH, maxV] = frame.components.reduce(([h, v], c) => [Math.max(h, c.h), Math.max(v, c.v)], [1, 1]);
      const samples = frame.components.reduce((sum, c) => sum + (c.h * c.v) / (maxH * maxV), 0);
      return { ...frame.image, extra: 2 * samples };
    }
    const isFrame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
    if (isFrame) {
      // A second frame header is an error to the decoder too.
      if (frame !== null) return null;
      const count = view.getUint8(at + 9);
      const components = [];
      for (let i = 0; i < count; i += 1) {
        const sampling = view.getUint8(at + 11 + 3 * i);
        components.push({ h: Math.max(1, sampling >> 4), v: Math.max(1, sampling & 15) });
      }
      if (components.length === 0) return null;
      frame = {
        image: { width: view.getUint16(at + 7), height: view.getUint16(at + 5) },
        progressive: (marker & 3) === 2,
        components,
      };
    }
    at += 2 + view.getUint16(at + 2);
  }
}

// The logical screen, or the first image when it is larger: the decoder
// then takes the image's size for the whole. A second image makes it an
// animation.
function gifImage(view) {
  let width = view.getUint16(6, true);
  let height = view.getUint16(8, true);
  let image = null;
  // The data sub-blocks from `at` on, up to the empty one that ends them.
  const skipBlocks = (at) => {
    let next = at;
    for (let size = view.getUint8(next); size !== 0; size = view.getUint8(next)) next += 1 + size;
    return next + 1;
  };
  const colourTable = (flags) => (flags & 0x80 ? 3 << ((flags & 7) + 1) : 0);
  let at = 13 + colourTable(view.getUint8(10));
  for (;;) {
    const block = view.getUint8(at);
    if (block === 0x3b) return image;
    if (block === 0x2c) {
      if (image !== null) return null;
      width = Math.max(width, view.getUint16(at + 5, true));
      height = Math.max(height, view.getUint16(at + 7, true));
      image = { width, height };
      // The descriptor, its colour table and the code size, then the data.
      at = skipBlocks(at + 10 + colourTable(view.getUint8(at + 9)) + 1);
    } else if (block === 0x21) {
      at = skipBlocks(at + 2);
    } else {
      return null;
    }
  }
}

// The first chunk: a lossy or lossless bitstream's own header, or the
// extended format's canvas, within which its image lies.
function webpImage(view) {
  const chunk = fourCC(view, 12);
  if (chunk === "VP8 ") {
    // The key frame's start code, then 14-bit width and height.
    if (view.getUint8(23) !== 0x9d || view.getUint8(24) !== 0x01 || view.getUint8(25) !== 0x2a) return null;
    return { width: view.getUint16(26, true) & 0x3fff, height: view.getUint16(28, true) & 0x3fff };
  }
  if (chunk === "VP8L") {
    if (view.getUint8(20) !== 0x2f) return null;
    const bits = view.getUint32(21, true);
    return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
  }
  // Unless its flags say it is an animation.
  if (chunk === "VP8X" && (view.getUint8(20) & 0x02) === 0) {
    const uint24 = (at) => view.getUint16(at, true) + view.getUint8(at + 2) * 0x10000;
    return { width: uint24(24) + 1, height: uint24(27) + 1 };
  }
  return null;
}

// The information header at `at` (in an icon, where the image starts): its
// own length first, then the size, 16-bit in the oldest form, 32-bit and
// signed in the others (a negative height stores the rows top down).
function bmpImage(view, at) {
  const length = view.getUint32(at, true);
  if (length === 12) return { width: view.getUint16(at + 4, true), height: view.getUint16(at + 6, true) };
  if (length < 16) return null;
  const width = view.getInt32(at + 4, true);
  const height = view.getInt32(at + 8, true);
  return width < 0 ? null : { width, height: Math.abs(height) };
}

// The largest of the entries, by the directory (where 0 stands for 256) and
// by each embedded image's own header, whichever is larger.
function icoImage(view) {
  const count = view.getUint16(4, true);
  if (count === 0) return null;
  let largest = { width: 0, height: 0 };
  for (let i = 0; i < count; i += 1) {
    const entry = 6 + 16 * i;
    const offset = view.getUint32(entry + 12, true);
    const embedded = view.getUint32(offset) === 0x89504e47 ? pngImage(view, offset) : bmpImage(view, offset);
    if (embedded === null) return null;
    const width = Math.max(view.getUint8(entry) || 256, embedded.width);
    const height = Math.max(view.getUint8(entry + 1) || 256, embedded.height);
    if (width * height > largest.width * largest.height) largest = { width, height, extra: embedded.extra };
  }
  return largest;
}

// ---------------------------------------------------------------------------
// Page list
//
// Work per scroll, key and report follows the pages near the view, not the
// page count: pages are found by bisection on their tops (which only grow
// down the list), the shown count is kept as it changes, and a page out of
// sight renders nothing but its blank sheet.

// One page element, copied for every page of the document.
function pageTemplate() {
  const page = document.createElement("div");
  page.className = "page busy";
  page.setAttribute("role", "img");
  const image = document.createElement("img");
  image.alt = "";
  image.draggable = false;
  const spinner = activityEl.cloneNode(true);
  spinner.removeAttribute("id");
  // Whether it turns is the page's own matter, and it is not rendered at all
  // until its page comes into sight.
  spinner.classList.remove("turning");
  spinner.hidden = true;
  page.append(image, spinner);
  return page;
}

function buildPages() {
  clearPages();
  const template = pageTemplate();
  const fragment = document.createDocumentFragment();
  pageEls = new Array(totalPages);
  for (let n = 1; n <= totalPages; n += 1) {
    const page = template.cloneNode(true);
    page.dataset.n = String(n);
    page.setAttribute("aria-label", `Page ${n} sur ${totalPages}`);
    pageEls[n - 1] = page;
    fragment.append(page);
  }
  pagesEl.replaceChildren(activityEl, fragment);
  pagesEl.classList.remove("busy");
  pagesEl.scrollTo({ top: 0, behavior: "instant" });
  if (totalPages > 0) {
    layoutWatch.observe(pageEls[0]);
    updateIndicator(layoutSize());
  }
  updateSight();
}

// The list back to the global activity indicator alone.
function clearPages() {
  forgetImages();
  if (pageEls.length > 0) layoutWatch.unobserve(pageEls[0]);
  pagesEl.replaceChildren(activityEl);
  pageEls = [];
  sightFirst = 1;
  sightLast = 0;
  place = null;
  aimedPage = null;
}

// Only the pages holding an image need to change: every other page is busy
// and has no source.
function purgePages() {
  for (const n of shown.keys()) {
    const page = pageEls[n - 1];
    page.classList.remove("ready");
    page.classList.add("busy");
    page.querySelector("img").removeAttribute("src");
    turnSpinner(page.lastElementChild);
  }
  forgetImages();
}

// No image kept or awaited any more.
function forgetImages() {
  for (const { url } of shown.values()) URL.revokeObjectURL(url);
  shown.clear();
  held.clear();
  inFlight.clear();
  readyCount = 0;
}

// Bytes that do not declare an admitted image fail the page like bytes that
// do not decode: it stays busy and unrecorded, so the next loadVisible asks
// for it again, and the web view never sees them.
function takePage(n, bytes) {
  const cost = decodeCost(bytes);
  if (cost === null) return;
  shown.set(n, { url: URL.createObjectURL(new Blob([bytes], { type: "image/webp" })), cost });
  arrangeImages();
}

// The pages nearest the reader have their images, as many as the budget
// allows: the page under the indicator's line, then those below it, then
// those above, nearest first, as far as the band reaches. A page beyond them
// keeps its image while the budget has room left, the nearest first; the
// others give theirs back and wait busy, with their bytes while in the band
// and without them (to be asked for again) out of it. `band` is the band's
// first and last page when the caller has it already.
function arrangeImages(band = bandPages()) {
  if (pageEls.length === 0) return;
  const [first, last] = band;
  const line = readingLine();
  const under = Math.max(1, leadingPages((box) => box.top <= line));
  const order = [];
  for (let n = Math.max(first, under); n <= last; n += 1) order.push(n);
  for (let n = Math.min(under - 1, last); n >= first; n -= 1) order.push(n);
  let room = IMAGE_BUDGET;
  const wanted = [];
  for (const n of order) {
    const entry = shown.get(n);
    if (entry === undefined) continue;
    if (entry.cost > room) break;
    room -= entry.cost;
    wanted.push(n);
  }
  const away = (n) => Math.abs(n - under);
  const others = [...held].filter((n) => !wanted.includes(n)).sort((a, b) => away(a) - away(b));
  let changed = false;
  for (const n of others) {
    const { cost } = shown.get(n);
    if (cost <= room) room -= cost;
    else changed = detachImage(n) || changed;
  }
  for (const n of wanted) if (!held.has(n)) attachImage(n);
  for (const [n, { url }] of shown) {
    if (held.has(n) || within(n, first, last)) continue;
    URL.revokeObjectURL(url);
    shown.delete(n);
  }
  if (changed) report();
}

// Whether the page was showing its image.
function detachImage(n) {
  const page = pageEls[n - 1];
  held.delete(n);
  page.querySelector("img").removeAttribute("src");
  const ready = page.classList.contains("ready");
  if (ready) readyCount -= 1;
  page.classList.remove("ready");
  page.classList.add("busy");
  turnSpinner(page.lastElementChild);
  return ready;
}

function attachImage(n) {
  const page = pageEls[n - 1];
  const { url } = shown.get(n);
  held.add(n);
  const image = page.querySelector("img");
  image.onload = () => {
    // A purge or a newer image replaced this one while it decoded.
    if (image.getAttribute("src") !== url) return;
    const ratio = String(image.naturalWidth / image.naturalHeight);
    page.style.setProperty("--ratio", ratio);
    if (n === 1) pagesEl.style.setProperty("--ratio", ratio);
    if (!page.classList.contains("ready")) readyCount += 1;
    page.classList.remove("busy");
    page.classList.add("ready");
    turnSpinner(page.lastElementChild);
    report();
    // Its new shape may have moved other pages into sight or out of it.
    updateSight();
  };
  // Bytes that do not decode fail the page like any failed call: it stays
  // busy and unrecorded, so the next loadVisible asks for it again.
  image.onerror = () => {
    if (image.getAttribute("src") !== url) return;
    image.removeAttribute("src");
    URL.revokeObjectURL(url);
    shown.delete(n);
    held.delete(n);
  };
  image.src = url;
}

async function loadPage(page) {
  const n = Number(page.dataset.n);
  if (phase !== "reading" || session === null || shown.has(n) || inFlight.has(n)) return;
  const mine = epoch;
  inFlight.add(n);
  try {
    const bytes = await call("view_page", { ...linkArgs(), session, page: n });
    if (epoch === mine && phase === "reading") takePage(n, bytes);
  } catch (error) {
    if (epoch !== mine) return;
    const status = member(error, "status");
    if (status === 409) sessionEnded();
    else if (status === 404 || status === 410) showDestroyed(member(error, "error"));
    // Anything else: the page stays busy and the next loadVisible asks again.
  } finally {
    // An older epoch's answer leaves the set alone: it was purged, and the
    // number may already belong to a newer call.
    if (epoch === mine) inFlight.delete(n);
  }
}

// How many pages, from the first, satisfy `above`; it must hold for a run of
// leading pages and for none after them.
function leadingPages(above) {
  let low = 0;
  let high = pageEls.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (above(pageEls[middle].getBoundingClientRect())) low = middle + 1;
    else high = middle;
  }
  return low;
}

// The pages any part of which lies between two heights of the window, as
// the first and last page number; the last is the first less one when there
// is none.
function pagesBetween(top, bottom) {
  const first = leadingPages((box) => box.bottom < top) + 1;
  const last = leadingPages((box) => box.top <= bottom);
  return [first, last];
}

function within(n, first, last) {
  return n >= first && n <= last;
}

// Only the pages in sight render their spinners, and only theirs may turn:
// a spinner's spokes and their animations are costly to keep by the
// thousand.
function updateSight() {
  const list = pagesEl.getBoundingClientRect();
  const [first, last] = pagesBetween(list.top, list.bottom);
  const [oldFirst, oldLast] = [sightFirst, sightLast];
  sightFirst = first;
  sightLast = last;
  // Only the pages coming into sight or leaving it change.
  for (let n = oldFirst; n <= oldLast; n += 1) {
    if (!within(n, first, last)) setSight(pageEls[n - 1], false);
  }
  for (let n = first; n <= last; n += 1) {
    if (!within(n, oldFirst, oldLast)) setSight(pageEls[n - 1], true);
  }
}

function setSight(page, inSight) {
  const spinner = page.lastElementChild;
  spinner.hidden = !inSight;
  turnSpinner(spinner);
}

// The band: half a list height above the visible part to one list height
// below it.
function bandPages() {
  const list = pagesEl.getBoundingClientRect();
  return pagesBetween(list.top - list.height / 2, list.bottom + list.height);
}

function loadVisible() {
  if (phase !== "reading") return;
  const [first, last] = bandPages();
  for (let n = first; n <= last; n += 1) loadPage(pageEls[n - 1]);
  arrangeImages([first, last]);
}

// Spokes turn only where they can be seen moving: on the list's indicator
// while the list is busy, on a page's while the page is busy and in sight,
// and on either until its fade-out has ended. The others keep still, at no
// cost. A page's spinner is hidden exactly while its page is out of sight;
// the list's never is.
function turnSpinner(spinner) {
  const busy = spinner.parentElement.classList.contains("busy");
  spinner.classList.toggle("turning", !spinner.hidden && (busy || spinner.getAnimations().length > 0));
}

// The indicator's line, two fifths down the list.
function readingLine() {
  const list = pagesEl.getBoundingClientRect();
  return list.top + 0.4 * list.height;
}

// For a list of at least one page, whose layout size is `size`.
function updateIndicator(size) {
  const line = readingLine();
  const under = Math.max(1, leadingPages((box) => box.top <= line));
  const atEnd = pagesEl.scrollTop + pagesEl.clientHeight >= pagesEl.scrollHeight - 2;
  keepPlace(under, line, atEnd, size);
  const n = atEnd ? totalPages : under;
  if (n !== currentPage || pageInfoEl.textContent === PLACEHOLDER) {
    currentPage = n;
    report();
  }
  pageInfoEl.textContent = `${currentPage} sur ${totalPages}`;
  btnPrev.disabled = currentPage <= 1;
  btnNext.disabled = currentPage >= totalPages;
}

// From the page's top to the next page's top: the page and the gap after it.
function pitch(n) {
  const box = pageEls[n - 1].getBoundingClientRect();
  return n < pageEls.length ? pageEls[n].getBoundingClientRect().top - box.top : box.height;
}

// What the pages' positions follow besides scrolling: the list's height and
// the page width (the window's width, the narrow rule's padding), from which
// every page's height follows.
function layoutSize() {
  return `${pagesEl.clientHeight} ${pageEls[0].getBoundingClientRect().width}`;
}

// The reading place: at the top, at the end, or the page under the
// indicator's line and how far down its pitch the line lies, so that it
// outlives a change of the layout, where a place kept in pixels would not.
function keepPlace(n, line, atEnd, size) {
  place = {
    size,
    top: pagesEl.scrollTop === 0,
    end: atEnd && pagesEl.scrollTop > 0,
    n,
    fraction: (line - pageEls[n - 1].getBoundingClientRect().top) / pitch(n),
  };
}

function restorePlace() {
  aimedPage = null;
  let top = 0;
  if (place.end) {
    top = pagesEl.scrollHeight;
  } else if (!place.top) {
    const line = readingLine();
    const pageTop = pageEls[place.n - 1].getBoundingClientRect().top;
    top = pagesEl.scrollTop + pageTop + place.fraction * pitch(place.n) - line;
  }
  pagesEl.scrollTo({ top, behavior: "instant" });
}

function onScroll() {
  scrollQueued = false;
  if (totalPages > 0) {
    const size = layoutSize();
    // The layout changed since the place was taken: take the reader back to
    // it before anything is measured.
    if (size !== place.size) restorePlace();
    updateIndicator(size);
    // Arrived: from here on the page under the line counts again (at the end
    // of the list several pages share one scroll position).
    if (aimedPage !== null && Math.abs(pagesEl.scrollTop - aimedTop) < 1) aimedPage = null;
  }
  updateSight();
  loadVisible();
}

// `behavior` "auto" is smooth or immediate as the style sheet says (reduced
// motion).
function goToPage(n, behavior = "auto") {
  const page = pageEls[n - 1];
  if (page === undefined) return;
  const list = pagesEl.getBoundingClientRect();
  const offset = page.getBoundingClientRect().top - list.top - pagesEl.clientTop + pagesEl.scrollTop;
  const top = Math.max(0, Math.min(offset - PAGE_TOP_GAP, pagesEl.scrollHeight - pagesEl.clientHeight));
  aimedPage = n;
  aimedTop = top;
  pagesEl.scrollTo({ top, behavior });
}

// One page back or on per press or click, however fast they come. A step
// that comes before the one before it has arrived goes at once: a smooth
// scroll restarted on every key repeat would hardly move while the key is
// held and then run on for pages after it is let go. So a held key turns
// one page per repeat and the view stops where the last one put it.
function stepPage(delta) {
  goToPage((aimedPage ?? currentPage) + delta, aimedPage === null ? "auto" : "instant");
}

// Whether an arrow press is to step. A busy machine hands key repeats over
// more slowly than the keyboard makes them, and each step waits for the list
// to be drawn: stepping on every repeat that has queued up would run on for
// pages after the key is let go. A repeat that waited longer than any press
// of the same hold did, by more than a repeat's interval, is dropped. Only
// the differences of waits count, so the clock that stamps the events may
// have any origin.
function freshPress(event) {
  const wait = performance.now() - event.timeStamp;
  if (!event.repeat) leastWait = wait;
  leastWait = Math.min(leastWait, wait);
  return wait - leastWait <= REPEAT_SLACK;
}

// Home and End put the list at its top or end at once. The web view's own
// animated scroll there can stop short, or be taken over by the arrows'
// line scrolling when it starts in the same frame as one, which a busy
// machine delivers together: the list would stay pages away.
function scrollToEnd(end) {
  pagesEl.scrollTo({ top: end ? pagesEl.scrollHeight : 0, behavior: "instant" });
}

// Scrolled by the user's own means: the list goes where they take it.
function dropAim() {
  aimedPage = null;
}

for (const type of ["wheel", "pointerdown", "touchstart"]) {
  pagesEl.addEventListener(type, dropAim, { passive: true });
}

// The layout changes with the window's size (the list is fixed to its
// edges), after it (media rules) or without it: the list's box and the first
// page's tell.
const layoutWatch = new ResizeObserver(() => onScroll());
layoutWatch.observe(pagesEl);

// A change of busy on the list, and the end of a spinner's fade, decide
// again whether its spokes turn (a page's busy is followed where it changes).
new MutationObserver(() => turnSpinner(activityEl)).observe(pagesEl, { attributeFilter: ["class"] });

for (const type of ["transitionend", "transitioncancel"]) {
  pagesEl.addEventListener(type, (event) => {
    if (event.target.classList.contains("activity") && event.propertyName === "opacity") turnSpinner(event.target);
  });
}

// ---------------------------------------------------------------------------
// Protections and covering
//
// The page's share of the protection (no window system here can keep the
// window out of screen capture): it cancels the web view's own copy,
// selection, drag, context-menu and shortcut handling, reports the attempts
// that matter as audit events for the open link, and veils the document
// whenever the window loses the focus, is minimised or hidden. Nothing here
// waits for the native side.

const btnInfoClose = byId("btn-info-close");

// With Ctrl or Meta: what the link field keeps (copy, paste, cut, select all,
// undo), what is cancelled and audited (copy, print, save, select all), and
// what is cancelled silently (find, reload, zoom, new window, view source…).
const FIELD_KEYS = new Set(["c", "v", "x", "a", "z"]);
const AUDITED_KEYS = new Set(["c", "p", "s", "a"]);
const SILENT_KEYS = new Set(["f", "g", "r", "n", "u", "j", "h", "o", "+", "-", "=", "0"]);
const SILENT_FUNCTION_KEYS = new Set(["F3", "F5", "F7", "F12"]);

// The link field is the page's only input element and keeps its own handling.
function editable(target) {
  return target instanceof HTMLInputElement;
}

function documentOpen() {
  return link !== null && phase !== "home";
}

// Sent and forgotten: an attempt made while the service is out of reach is lost.
function audit(eventType) {
  if (link === null) return;
  send("view_audit", { ...linkArgs(), eventType, pageNumber: currentPage });
}

// The window raises a layer of the veil's colour the moment it is left, as
// the view of a minimised window draws nothing more (and a window manager
// may keep showing its last frame); it needs the colour while a document is
// open, and the word once the veil itself is on screen, which lowers it.
function solidVeil() {
  return getComputedStyle(document.documentElement).getPropertyValue("--veil-solid").trim();
}

function syncCoverColor() {
  const color = documentOpen() ? veilColor : null;
  if (color === coverColor) return;
  coverColor = color;
  send("set_cover_color", { color });
}

matchMedia("(prefers-color-scheme: dark)").addEventListener("change", () => {
  veilColor = solidVeil();
  syncCoverColor();
});

// The frame after the one that drew the veil: it is on screen by then. A
// hidden page runs no frames, and says nothing until it is shown again.
function confirmCovered() {
  const mine = uncoverings;
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      if (mine === uncoverings && blurOverlay.classList.contains("active")) send("cover_drawn");
    }),
  );
}

// The blur audit goes out once per covering, however often the focus is
// reported lost (the page's own event and the native one both arrive).
function cover(eventType) {
  if (!documentOpen()) return;
  const wasCovered = blurOverlay.classList.contains("active");
  blurOverlay.classList.add("active");
  closeInfo();
  if (!wasCovered && eventType !== undefined) audit(eventType);
  report();
  confirmCovered();
}

function uncover() {
  blurOverlay.classList.remove("active");
  inBackground = false;
  uncoverings++;
  report();
  checkSession();
}

// Minimising and hiding arrive by several ways for one change: audited once
// until the window is uncovered.
function background() {
  if (inBackground) return;
  inBackground = true;
  cover();
  audit("app_background");
}

// A page that starts, or a document that opens, while the window is away
// gets no event for it: the state itself is read. (After the page's process
// ended, the window may have been left long before the page came back.)
// Called as a link is taken up, before the phase that follows is reported
// (which reports the covering too); nothing is audited, as nothing was left.
function coverIfAway() {
  if (!document.hidden && document.hasFocus()) return;
  blurOverlay.classList.add("active");
  confirmCovered();
}

// Keys that scroll the focused list by the web view's own amounts, from
// where the list is: the page steps of the arrows start again from there.
const SCROLL_KEYS = new Set(["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End", " "]);

function onKeyDown(event) {
  const key = event.key.toLowerCase();
  const inField = editable(event.target);
  if (event.ctrlKey || event.metaKey) {
    if (inField && FIELD_KEYS.has(key)) return;
    if (AUDITED_KEYS.has(key)) {
      event.preventDefault();
      audit(`keyboard_blocked_${key}`);
      return;
    }
    if (SILENT_KEYS.has(key)) event.preventDefault();
  }
  if (SILENT_FUNCTION_KEYS.has(event.key) || (event.ctrlKey && event.shiftKey)) event.preventDefault();
  if (event.key === "PrintScreen") audit("printscreen_attempt");
  if (event.key === "Escape") {
    closeInfo();
    focusView();
  }
  if (isTab(event) && !event.ctrlKey && !event.metaKey) cycleFocus(event);
  keysToView(event);
  if (SCROLL_KEYS.has(event.key)) dropAim();
  if (phase === "reading" && !inField && !blurOverlay.classList.contains("active")) {
    // The list has the focus here also when a toolbar button gave it back
    // just now.
    if ((event.key === "Home" || event.key === "End") && document.activeElement === pagesEl && !event.defaultPrevented) {
      event.preventDefault();
      scrollToEnd(event.key === "End");
    } else if (event.key === "ArrowLeft") {
      event.preventDefault();
      if (freshPress(event)) stepPage(-1);
    } else if (event.key === "ArrowRight") {
      event.preventDefault();
      if (freshPress(event)) stepPage(1);
    }
  }
}

document.addEventListener("contextmenu", (event) => {
  // The link field's own menu stays, for pasting the link.
  if (editable(event.target)) return;
  event.preventDefault();
  audit("right_click_attempt");
});

document.addEventListener("copy", (event) => {
  if (editable(event.target)) return;
  event.preventDefault();
  audit("copy_attempt");
});

for (const type of ["cut", "selectstart"]) {
  document.addEventListener(type, (event) => {
    if (!editable(event.target)) event.preventDefault();
  });
}

// Cancelling dragover too keeps a drop from falling back to the web view's
// own handling (navigating to a dropped file); nothing is dropped anywhere.
for (const type of ["dragstart", "drop", "dragover"]) {
  document.addEventListener(type, (event) => event.preventDefault());
}

document.addEventListener("keydown", onKeyDown);

// Some systems hand Print Screen to the page on key up only.
document.addEventListener("keyup", (event) => {
  if (event.key === "PrintScreen") audit("printscreen_attempt");
});

// A printout comes out blank (style sheet); the attempt is still reported.
window.addEventListener("beforeprint", () => audit("print_attempt"));

window.addEventListener("blur", () => cover("window_blur"));
window.addEventListener("focus", () => uncover());

// Shown again is not yet looked at: a window restored behind another stays
// covered until it has the focus.
document.addEventListener("visibilitychange", () => {
  if (document.hidden) background();
  else if (document.hasFocus()) uncover();
  else if (blurOverlay.classList.contains("active")) confirmCovered();
});

listen("window-focus", (message) => {
  const focused = member(message, "payload");
  if (focused === true) uncover();
  else if (focused === false) cover("window_blur");
}).catch(() => {});
listen("window-minimized", () => background()).catch(() => {});

btnInfo.addEventListener("click", (event) => {
  // Kept from the document's listener, which would close what this opens.
  event.stopPropagation();
  if (!infoPopover.hidden) {
    closeInfo();
    return;
  }
  infoPopover.hidden = false;
  btnInfo.setAttribute("aria-expanded", "true");
  focusAfterClick(btnInfoClose, event);
});

btnInfoClose.addEventListener("click", (event) => {
  closeInfo();
  // Closed by the keyboard, the keyboard goes on from the info button; closed
  // with the pointer, the focus goes where a toolbar click leaves it.
  if (event.detail === 0) focusByKeyboard(btnInfo);
  else focusView();
});

document.addEventListener("click", (event) => {
  if (!infoPopover.hidden && !infoPopover.contains(event.target)) closeInfo();
});

// ---------------------------------------------------------------------------
// Keyboard focus
//
// Where the keys go. The reading view's page keys are the web view's own
// scrolling of the focused list, so the list holds the focus whenever the
// user has put it in no control. Tab cycles through the controls of what is
// on top, and a focus the keyboard moved shows its ring. What lies under a
// screen or the covering takes neither the focus nor the keys, and gets its
// focus back when nothing lies on top any more.

// The screen's button pressed to try again, until the outcome shows: should
// the same screen come back, the button has the focus again, so that another
// Enter tries once more.
let pressedOnScreen = null;

// Whether the keyboard, rather than a pointer, was used last.
let keysLast = false;

// A screen that shows puts the focus on its button, so that Enter presses it
// at once: the pressed one when the same screen comes back, else its first
// shown. It shows the ring when the keyboard brought the screen, and only
// then: the web view's own guess would follow what had the focus before.
function focusScreen(screen) {
  const pressed = pressedOnScreen;
  pressedOnScreen = null;
  const again = pressed !== null && screen.contains(pressed) && !pressed.hidden;
  const button = again ? pressed : screen.querySelector("button:not([hidden])");
  if (keysLast) focusByKeyboard(button);
  else button.focus({ focusVisible: false });
}

// The focusable controls of what is on top, in document order (the page sets
// no positive tabindex): enabled, shown, and not under a screen (inert).
const FOCUSABLE = "button, input, select, textarea, a[href], [tabindex]";

function reachableControls() {
  return Array.from(document.querySelectorAll(FOCUSABLE)).filter(
    (element) =>
      element.tabIndex >= 0 &&
      !element.disabled &&
      element.closest("[inert]") === null &&
      element.getClientRects().length > 0 &&
      getComputedStyle(element).visibility !== "hidden",
  );
}

// By its key code, as the web view's own focus navigation goes: with some
// keymaps a shifted Tab comes with the key value "Unidentified".
function isTab(event) {
  return event.key === "Tab" || event.keyCode === 9;
}

// Tab and Shift+Tab cycle within the page. Run off either end, the web view
// hands the focus to its host window, which the page sees as a window blur
// and would cover for while the window keeps the focus.
function cycleFocus(event) {
  event.preventDefault();
  const controls = reachableControls();
  if (controls.length === 0) return;
  const from = document.activeElement ?? document.body;
  const after = (element) => from.compareDocumentPosition(element) & Node.DOCUMENT_POSITION_FOLLOWING;
  const before = (element) => from.compareDocumentPosition(element) & Node.DOCUMENT_POSITION_PRECEDING;
  const next = event.shiftKey
    ? (controls.findLast(before) ?? controls[controls.length - 1])
    : (controls.find(after) ?? controls[0]);
  focusByKeyboard(next);
}

// A focus the keyboard moved shows its ring (style sheet: class
// `key-focus`). The script moves the focus on every Tab, and after any use of
// the pointer the web view's own guess (focus-visible) shows no ring for a
// focus the script moves. The ring goes with the next focus elsewhere or the
// next press of a pointer; it comes back with the focus, after a screen or
// the covering.
let ringed = null;

function dropRing() {
  ringed?.classList.remove("key-focus");
  ringed = null;
}

function focusByKeyboard(element) {
  if (element !== ringed) dropRing();
  ringed = element;
  element.classList.add("key-focus");
  element.focus();
}

// Focus moved by a button's click: by the keyboard when the click came from
// Enter or Space (no pointer, so no click count). A toolbar button takes no
// focus from a pointer, so the web view's own guess at the ring would follow
// what had the focus before: it is told.
function focusAfterClick(element, click) {
  if (click.detail === 0) focusByKeyboard(element);
  else element.focus({ focusVisible: false });
}

document.addEventListener("focusin", (event) => {
  if (event.target !== ringed) dropRing();
});

function pointerUsed() {
  keysLast = false;
  dropRing();
}

function keysUsed() {
  keysLast = true;
}

document.addEventListener("pointerdown", pointerUsed, true);
document.addEventListener("keydown", keysUsed, true);

// The reading view's own keys (Down, Up, Page Down, Page Up, Space, Home,
// End) are the web view's scrolling of the focused list. So the list holds
// the focus whenever the reading view is on top and the user has put it in
// no control: at the start of the reading, when a screen or the covering
// goes, when the focused control is hidden (a closed popover), and after a
// click on nothing focusable.
function settleFocus() {
  if (!viewOnTop()) return;
  const focused = document.activeElement;
  if (focused === null || focused === document.body || focused.getClientRects().length === 0) {
    pagesEl.focus({ preventScroll: true });
  }
}

function viewOnTop() {
  return phase === "reading" && document.querySelector(".overlay.active") === null;
}

// The keyboard back to the reading view, wherever the focus was in it.
function focusView() {
  if (viewOnTop()) pagesEl.focus({ preventScroll: true });
}

// Toolbar buttons keep no focus from a click, as in document viewers: the
// list keeps it, so that every page key, Space included, still acts on the
// reading view after a click on a page button.
toolbarEl.addEventListener("mousedown", (event) => {
  if (event.button !== 0 || event.target.closest("button") === null) return;
  event.preventDefault();
  focusView();
});

// A toolbar button that the keyboard put the focus on keeps Space and Enter,
// which press it; the reading view's other keys, of no use to a button, take
// the keyboard back to the list before the web view scrolls the focused
// element's box.
const VIEW_KEYS = new Set(["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End"]);

function keysToView(event) {
  if (!VIEW_KEYS.has(event.key) || event.ctrlKey || event.metaKey || event.altKey) return;
  if (toolbarEl.contains(event.target)) focusView();
}

document.addEventListener("focusout", (event) => {
  // A focus going to another control names it; one going nowhere does not.
  // The window losing the focus keeps the focused element, which settles
  // nothing.
  if (event.relatedTarget === null) queueMicrotask(settleFocus);
});

// Only what is on top takes the focus and the keys: under a solid screen or
// the covering, the toolbar, the page list and the popover are inert. The
// overlays are switched from many places; one observer follows them all.
// A control that had the focus gets it back when nothing lies on top any more
// and the focus has not gone elsewhere meanwhile.
const underneath = [toolbarEl, pagesEl, infoPopover];
const overlays = document.querySelectorAll(".overlay");
let focusUnderneath = null;

function syncInert() {
  const onTop = document.querySelector(".overlay.active") !== null;
  if (onTop === underneath[0].inert) return;
  const focused = document.activeElement;
  if (onTop && underneath.some((part) => part.contains(focused))) {
    focusUnderneath = focused;
    focused.blur();
  }
  for (const part of underneath) part.inert = onTop;
  if (!onTop && focusUnderneath !== null) {
    if (focused === null || focused === document.body) focusUnderneath.focus({ preventScroll: true });
    focusUnderneath = null;
  }
  if (!onTop) settleFocus();
}

const overlayWatch = new MutationObserver(syncInert);
for (const overlay of overlays) overlayWatch.observe(overlay, { attributeFilter: ["class"] });

// ---------------------------------------------------------------------------
// Listeners and start

pagesEl.addEventListener(
  "scroll",
  () => {
    if (scrollQueued) return;
    scrollQueued = true;
    requestAnimationFrame(onScroll);
  },
  { passive: true },
);

homeForm.addEventListener("submit", async (event) => {
  event.preventDefault();
  const input = linkInput.value;
  let answer;
  try {
    answer = await call("check_link", { input });
  } catch {
    answer = null;
  }
  if (!isLink(answer)) {
    linkField.classList.add("invalid");
    linkError.textContent = input.trim() === "" ? EMPTY_LINK : NOT_A_LINK;
    linkInput.focus();
    return;
  }
  linkField.classList.remove("invalid");
  linkError.textContent = "";
  linkInput.value = "";
  openLink(answer);
});

linkInput.addEventListener("input", () => {
  linkField.classList.remove("invalid");
  linkError.textContent = "";
});

btnPrev.addEventListener("click", () => stepPage(-1));
btnNext.addEventListener("click", () => stepPage(1));

errorRetry.addEventListener("click", () => {
  pressedOnScreen = errorRetry;
  load();
});

deviceAction.addEventListener("click", async () => {
  pressedOnScreen = deviceAction;
  // Shown again after the page's process ended, the document is not built
  // yet: it is loaded from the start.
  if (!described) {
    load();
    return;
  }
  hideOverlays();
  pagesEl.classList.add("busy");
  setPhase("loading");
  try {
    await openSession();
  } finally {
    pagesEl.classList.remove("busy");
  }
});

for (const button of document.querySelectorAll('[data-action="home"]')) {
  button.addEventListener("click", () => goHome());
}

async function start() {
  // Listening before taking the link, so that a link handed over while the
  // page starts is not missed.
  await Promise.allSettled([listen("link-available", () => takeLink()), listen("tick", () => onTick())]);
  // A link handed over meanwhile may already be open: keep it.
  if ((await takeLink()) === null && link === null) goHome();
}

start();
