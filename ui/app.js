"use strict";

// The reader's page script. Every request goes through the native bridge
// (window.shell.invoke / window.shell.listen); the page keeps no timer, uses
// no storage and never reaches the network itself. The native "tick" is its
// only clock, and the generation counter `epoch` decides which asynchronous
// answers still count.

// ---------------------------------------------------------------------------
// Elements

const byId = (id) => document.getElementById(id);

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

// ---------------------------------------------------------------------------
// Page state

let link = null; // the open link: null exactly on the home screen
let epoch = 0; // moves on with every new link or session; stale answers compare unequal
let session = null; // held only while reading
let phase = "home";
let totalPages = 0;
let currentPage = 1;
let inBackground = false; // gone to the background since last uncovered (covering state)
// The screen's button pressed to try again, until the outcome shows: should
// the same screen come back, the button has the focus again, so that another
// Enter tries once more.
let pressedOnScreen = null;
let described = false; // the open link's metadata has arrived in this page
const shown = new Map(); // page number -> object URL of its image bytes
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
  send("report_state", {
    status: {
      phase,
      totalPages,
      currentPage,
      pagesShown: readyCount,
      covered: blurOverlay.classList.contains("active"),
      focused: document.hasFocus(),
      focus: focusedControl(),
    },
  });
}

// The focused element and its outline as drawn, for a test of the real
// window to see the focus ring; null while nothing has the focus. A control
// without an id is named by its text.
function focusedControl() {
  const element = document.activeElement;
  if (element === null || element === document.body) return null;
  const style = getComputedStyle(element);
  return {
    control: element.id || element.textContent.trim(),
    outline: `${style.outlineWidth} ${style.outlineStyle} ${style.outlineColor}`,
    outlineOffset: style.outlineOffset,
  };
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
  const pressed = pressedOnScreen;
  pressedOnScreen = null;
  if (pressed !== null && screen.contains(pressed) && !pressed.hidden) pressed.focus();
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

function goHome() {
  epoch += 1;
  pressedOnScreen = null;
  link = null;
  session = null;
  totalPages = 0;
  described = false;
  clearPages();
  hideOverlays();
  closeInfo();
  blurOverlay.classList.remove("active");
  document.body.className = "home";
  send("set_document_title", { name: null });
  setPhase("home");
  linkInput.focus();
}

// The reading layout for `next`, without its document yet, covered while
// the window is away.
function takeUp(next) {
  epoch += 1;
  pressedOnScreen = null;
  link = { base: next.base, token: next.token };
  session = null;
  totalPages = 0;
  currentPage = 1;
  described = false;
  clearPages();
  hideOverlays();
  closeInfo();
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
  for (const url of shown.values()) URL.revokeObjectURL(url);
  shown.clear();
  inFlight.clear();
  readyCount = 0;
}

function showPage(page, n, bytes) {
  const url = URL.createObjectURL(new Blob([bytes], { type: "image/webp" }));
  shown.set(n, url);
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
    if (epoch === mine && phase === "reading") showPage(page, n, bytes);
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
function loadVisible() {
  if (phase !== "reading") return;
  const list = pagesEl.getBoundingClientRect();
  const margin = list.height;
  const [first, last] = pagesBetween(list.top - margin / 2, list.bottom + margin);
  for (let n = first; n <= last; n += 1) loadPage(pageEls[n - 1]);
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

// The blur audit goes out once per covering, however often the focus is
// reported lost (the page's own event and the native one both arrive).
function cover(eventType) {
  if (!documentOpen()) return;
  const wasCovered = blurOverlay.classList.contains("active");
  blurOverlay.classList.add("active");
  closeInfo();
  if (!wasCovered && eventType !== undefined) audit(eventType);
  report();
}

function uncover() {
  blurOverlay.classList.remove("active");
  inBackground = false;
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
  if (document.hidden || !document.hasFocus()) blurOverlay.classList.add("active");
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
  report();
}

// Focus moved by a button's click: by the keyboard when the click came from
// Enter or Space (no pointer, so no click count).
function focusAfterClick(element, click) {
  if (click.detail === 0) {
    focusByKeyboard(element);
  } else {
    element.focus();
    report();
  }
}

document.addEventListener("focusin", (event) => {
  if (event.target !== ringed) dropRing();
});
document.addEventListener("pointerdown", dropRing, true);

// The reading view's own keys (Down, Up, Page Down, Page Up, Space, Home,
// End) are the web view's scrolling of the focused list. So the list holds
// the focus whenever the reading view is on top and the user has put it in
// no control: at the start of the reading, when a screen or the covering
// goes, when the focused control is hidden (a closed popover), and after a
// click on nothing focusable.
function settleFocus() {
  if (phase !== "reading" || document.querySelector(".overlay.active") !== null) return;
  const focused = document.activeElement;
  if (focused === null || focused === document.body || focused.getClientRects().length === 0) {
    pagesEl.focus({ preventScroll: true });
  }
}

document.addEventListener("focusout", (event) => {
  // A focus going to another control names it; one going nowhere does not.
  // The window losing the focus keeps the focused element, which settles
  // nothing.
  if (event.relatedTarget === null) queueMicrotask(settleFocus);
});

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
    settleFocus();
  }
  if (isTab(event) && !event.ctrlKey && !event.metaKey) cycleFocus(event);
  if (SCROLL_KEYS.has(event.key)) dropAim();
  if (phase === "reading" && !inField && !blurOverlay.classList.contains("active")) {
    if ((event.key === "Home" || event.key === "End") && event.target === pagesEl && !event.defaultPrevented) {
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

// Only what is on top takes the focus and the keys: under a solid screen or
// the covering, the toolbar, the page list and the popover are inert. The
// overlays are switched from many places; one observer follows them all.
// A control that had the focus gets it back when nothing lies on top any more
// and the focus has not gone elsewhere meanwhile.
const underneath = [byId("toolbar"), pagesEl, infoPopover];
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
  focusAfterClick(btnInfo, event);
});

document.addEventListener("click", (event) => {
  if (!infoPopover.hidden && !infoPopover.contains(event.target)) closeInfo();
});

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
