// The page's markup and style sheet on their own: app.js is replaced by an
// empty script, and the tests set the body's class, the overlays' `active`
// class and the `hidden` attributes themselves, as the script would.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { emulateMediaFeatures, saveScreenshot, startHarness, uiDir } from './support/harness.js';

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness?.close());

const open = (options = {}) => harness.newPage({ blockScript: true, ...options });

const SOLID_SCREENS = ['destroyed-overlay', 'app-only-overlay', 'device-overlay', 'error-overlay'];
const HOME_LINK = 'Ouvrir un autre lien';

// Runs finite animations and transitions to their end, so that computed
// values can be read without waiting.
async function settle(page) {
  await page.evaluate(() => {
    for (const animation of document.getAnimations()) {
      if (animation.effect.getComputedTiming().iterations !== Infinity) animation.finish();
    }
  });
}

function setBody(page, cls) {
  return page.evaluate((c) => {
    document.body.className = c;
  }, cls);
}

function activate(page, ...ids) {
  return page.evaluate((list) => {
    for (const id of list) document.getElementById(id).classList.add('active');
  }, ids);
}

function visible(page, id) {
  return page.evaluate((i) => document.getElementById(i).checkVisibility(), id);
}

// Adds page elements shaped as the page list makes them; with `drawn`, each
// gets a rendered image (a blob object URL, as the real pages have) and `ready`.
function addPages(page, { count = 2, drawn = false } = {}) {
  return page.evaluate(
    async ({ count, drawn }) => {
      const list = document.getElementById('pages');
      const spinner = document.getElementById('activity');
      for (let n = 1; n <= count; n++) {
        const sheet = document.createElement('div');
        sheet.className = 'page busy';
        sheet.dataset.page = String(n);
        sheet.setAttribute('role', 'img');
        const img = document.createElement('img');
        img.alt = '';
        img.draggable = false;
        const copy = spinner.cloneNode(true);
        copy.removeAttribute('id');
        sheet.append(img, copy);
        list.append(sheet);
        if (!drawn) continue;
        const canvas = document.createElement('canvas');
        canvas.width = 707;
        canvas.height = 1000;
        const g = canvas.getContext('2d');
        g.fillStyle = '#fff';
        g.fillRect(0, 0, 707, 1000);
        g.fillStyle = '#1c1c1e';
        g.fillRect(70, 90, 380, 26);
        g.fillStyle = '#8e8e93';
        for (let y = 160; y < 900; y += 30) {
          if (y % 210 === 190) continue;
          g.fillRect(70, y, y % 7 === 0 ? 420 : 567, 10);
        }
        const blob = await new Promise((ok) => canvas.toBlob(ok, 'image/png'));
        img.src = URL.createObjectURL(blob);
        await img.decode();
        sheet.classList.replace('busy', 'ready');
      }
    },
    { count, drawn },
  );
}

test('the document head and body are as the reader loads them', async () => {
  const page = await open();
  const doc = await page.evaluate(() => {
    const body = document.body;
    const script = body.lastElementChild;
    return {
      lang: document.documentElement.lang,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name="viewport"]')?.content,
      scheme: document.querySelector('meta[name="color-scheme"]')?.content,
      title: document.title,
      sheets: [...document.querySelectorAll('head link[rel="stylesheet"]')].map((l) => l.getAttribute('href')),
      bodyClass: body.className,
      children: [...body.children].map((e) => e.id || e.tagName.toLowerCase()),
      script: {
        tag: script.tagName,
        src: script.getAttribute('src'),
        defer: script.defer,
        async: script.hasAttribute('async'),
        type: script.getAttribute('type'),
      },
    };
  });
  assert.deepEqual(doc, {
    lang: 'fr',
    charset: 'UTF-8',
    viewport: 'width=device-width, initial-scale=1',
    scheme: 'light dark',
    title: 'Ombrelite',
    sheets: ['app.css'],
    bodyClass: 'boot',
    children: [
      'svg',
      'home',
      'toolbar',
      'pages',
      'info-popover',
      'blur-overlay',
      ...SOLID_SCREENS,
      'script',
    ],
    script: { tag: 'SCRIPT', src: 'app.js', defer: false, async: false, type: null },
  });
  assert.deepEqual(page.errors, [], 'the page loads without errors under its security policy');
  await page.close();
});

test('the source files keep their line ends and the page its one-line opening', async () => {
  const html = await readFile(join(uiDir, 'index.html'), 'utf8');
  assert.ok(!html.includes('\r'), 'index.html has LF line ends');
  assert.match(html, /^<!DOCTYPE html><html lang="fr"><head>\n/);
  for (const name of ['app.css', 'app.js']) {
    const text = await readFile(join(uiDir, name), 'utf8');
    assert.ok(text.endsWith('\r\n'), `${name} ends with CR LF`);
    assert.equal(text.split('\r\n').join('').includes('\n'), false, `${name} has CR LF line ends only`);
  }
});

// Every element of the page with what it must carry at load: tag, classes,
// attributes (exact values; '' for a boolean attribute) and trimmed text.
const ELEMENTS = [
  { sel: '#home', tag: 'SECTION', attrs: { 'aria-labelledby': 'home-title' } },
  { sel: '#home-form', tag: 'FORM', cls: ['home-card'], attrs: { autocomplete: 'off', novalidate: '' } },
  { sel: '#home-form > .state-icon', cls: ['state-icon', 'shield-big'], attrs: { 'aria-hidden': 'true' } },
  { sel: '#home-title', tag: 'H1', cls: ['state-title'], text: 'Ouvrir un document protégé' },
  {
    sel: '#home-form > p.state-text',
    // No Linux window system keeps a window out of screen capture, so the page
    // makes no such claim.
    text: "Collez le lien que vous avez reçu. Le document s'affiche dans cette fenêtre.",
  },
  { sel: '#home-form > .field', cls: ['field'] },
  { sel: '.field > svg.icon', attrs: { 'aria-hidden': 'true' } },
  {
    sel: '#link-input',
    tag: 'INPUT',
    attrs: {
      type: 'text',
      inputmode: 'url',
      spellcheck: 'false',
      placeholder: 'Collez le lien reçu',
      'aria-label': 'Lien reçu',
      'aria-describedby': 'link-error',
    },
    value: '',
  },
  { sel: '#link-error', cls: ['field-error'], attrs: { role: 'status' }, text: '' },
  { sel: '#open-btn', tag: 'BUTTON', cls: ['state-action'], attrs: { type: 'submit' }, text: 'Ouvrir' },
  { sel: '#home > .state-foot', text: 'Protégé par Ombrelite' },

  { sel: '#toolbar', tag: 'HEADER' },
  { sel: '#toolbar .doc-meta', cls: ['doc-meta'] },
  { sel: '.doc-meta > .shield', attrs: { title: 'Document protégé', 'aria-hidden': 'true' } },
  { sel: '.doc-meta > .doc-text', cls: ['doc-text'] },
  { sel: '#doc-name', text: 'Chargement…' },
  { sel: '.doc-text > .doc-sub', text: 'Lecture protégée' },
  { sel: '#toolbar > .bar-actions', cls: ['bar-actions'] },
  { sel: '.bar-actions > #nav', tag: 'NAV', attrs: { 'aria-label': 'Pages' } },
  { sel: '#nav > #btn-prev', tag: 'BUTTON', cls: ['nav-btn'], attrs: { 'aria-label': 'Page précédente', disabled: '' } },
  { sel: '#nav > #page-info', attrs: { 'aria-live': 'polite' }, text: '–' },
  { sel: '#nav > #btn-next', tag: 'BUTTON', cls: ['nav-btn'], attrs: { 'aria-label': 'Page suivante', disabled: '' } },
  {
    sel: '.bar-actions > #btn-info',
    tag: 'BUTTON',
    cls: ['icon-btn'],
    attrs: { 'aria-label': 'À propos de cette copie', 'aria-expanded': 'false', 'aria-controls': 'info-popover' },
  },

  { sel: '#pages', tag: 'MAIN', attrs: { 'aria-label': 'Document', tabindex: '-1' } },
  { sel: '#pages > #activity', cls: ['activity'], attrs: { role: 'progressbar', 'aria-label': 'Chargement' }, text: '' },

  { sel: '#info-popover', tag: 'SECTION', attrs: { role: 'dialog', 'aria-labelledby': 'info-title', hidden: '' } },
  { sel: '#info-popover > .popover-head', cls: ['popover-head'] },
  { sel: '.popover-head > #info-title', tag: 'H2', text: 'Copie personnelle' },
  { sel: '.popover-head > #btn-info-close', tag: 'BUTTON', cls: ['popover-close'], attrs: { 'aria-label': 'Fermer' } },
  { sel: '#info-popover > .facts', cls: ['facts'] },
  { sel: '#info-popover > .popover-foot', text: 'Ces informations servent uniquement à protéger ce document.' },

  { sel: '#blur-overlay', cls: ['overlay'], attrs: { 'aria-live': 'assertive' } },
  { sel: '#blur-overlay .state-icon', cls: ['state-icon', 'lock'], attrs: { 'aria-hidden': 'true' } },
  { sel: '#blur-overlay .state-title', tag: 'H1', text: 'Contenu masqué' },
  { sel: '#blur-overlay .state-text', text: 'Revenez sur cette fenêtre pour continuer la lecture.' },

  { sel: '#destroyed-overlay', cls: ['overlay', 'solid'], attrs: { role: 'alert' } },
  { sel: '#destroyed-overlay .state-icon', cls: ['state-icon', 'gone'], attrs: { 'aria-hidden': 'true' } },
  { sel: '#destroyed-title', tag: 'H1', cls: ['state-title'], text: "Ce document n'est plus disponible" },
  {
    sel: '#destroyed-text',
    cls: ['state-text'],
    text: "L'expéditeur a retiré l'accès à ce document. Il ne peut plus être consulté.",
  },

  { sel: '#app-only-overlay', cls: ['overlay', 'solid'], attrs: { role: 'alert' } },
  { sel: '#app-only-overlay .state-icon', cls: ['state-icon', 'app'], attrs: { 'aria-hidden': 'true' } },
  { sel: '#app-only-overlay .state-title', tag: 'H1', text: 'À lire sur iPhone ou iPad' },
  {
    sel: '#app-only-overlay .state-text',
    text: "L'expéditeur protège ce document contre les captures d'écran. Il s'ouvre dans Ombrelite, sans compte.",
  },
  { sel: '#app-only-overlay .state-hint', text: 'Ouvrez le lien reçu sur votre iPhone ou iPad.' },

  { sel: '#device-overlay', cls: ['overlay', 'solid'], attrs: { role: 'alert' } },
  { sel: '#device-overlay .state-icon', cls: ['state-icon', 'lock'], attrs: { 'aria-hidden': 'true' } },
  { sel: '#device-title', tag: 'H1', cls: ['state-title'], text: '' },
  { sel: '#device-text', cls: ['state-text'], text: '' },
  {
    sel: '#device-action',
    tag: 'BUTTON',
    cls: ['state-action'],
    attrs: { type: 'button', hidden: '' },
    text: 'Reprendre la lecture ici',
  },
  { sel: '#device-wait', cls: ['state-wait'], attrs: { hidden: '' }, text: "En attente de l'expéditeur…" },
  {
    sel: '#device-home',
    tag: 'BUTTON',
    cls: ['state-link'],
    attrs: { type: 'button', 'data-action': 'home', hidden: '' },
    text: HOME_LINK,
  },

  { sel: '#error-overlay', cls: ['overlay', 'solid'], attrs: { role: 'alert' } },
  { sel: '#error-overlay .state-icon', cls: ['state-icon'], attrs: { 'aria-hidden': 'true' } },
  { sel: '#error-title', tag: 'H1', cls: ['state-title'], text: "Impossible d'ouvrir ce document" },
  { sel: '#error-text', cls: ['state-text'], text: 'Vérifiez le lien reçu ou réessayez dans quelques instants.' },
  { sel: '#error-retry', tag: 'BUTTON', cls: ['state-action'], attrs: { type: 'button' }, text: 'Réessayer' },
];

const FACTS = [
  ['i-user', 'Réservée à votre usage', 'Cette copie a été créée pour vous et ne doit pas être partagée.'],
  [
    'i-fingerprint',
    'Marquée et traçable',
    "Elle porte un marquage visible et un marquage invisible qui permettent de l'identifier si elle est diffusée.",
  ],
  [
    'i-eye',
    'Consultation enregistrée',
    "L'ouverture du document et les tentatives de copie ou d'impression sont journalisées et visibles par l'expéditeur.",
  ],
];

test('every element carries its id, classes, attributes and French text', async () => {
  const page = await open();
  const found = await page.evaluate((rows) => {
    return rows.map((row) => {
      const all = document.querySelectorAll(row.sel);
      if (all.length !== 1) return { sel: row.sel, count: all.length };
      const el = all[0];
      const got = { sel: row.sel };
      if (row.tag) got.tag = el.tagName;
      if (row.cls) got.cls = row.cls.filter((c) => el.classList.contains(c));
      if (row.attrs) got.attrs = Object.fromEntries(Object.keys(row.attrs).map((a) => [a, el.getAttribute(a)]));
      if ('text' in row) got.text = el.textContent.trim();
      if ('value' in row) got.value = el.value;
      return got;
    });
  }, ELEMENTS);
  for (const [i, row] of ELEMENTS.entries()) {
    const { sel, tag, cls, attrs, text, value } = row;
    const want = { sel };
    if (tag) want.tag = tag;
    if (cls) want.cls = cls;
    if (attrs) want.attrs = attrs;
    if (text !== undefined) want.text = text;
    if (value !== undefined) want.value = value;
    assert.deepEqual(found[i], want);
  }
  await page.close();
});

test('the popover lists its facts (none claiming capture exclusion), and the overlays their controls and foot lines', async () => {
  const page = await open();
  const got = await page.evaluate(() => ({
    facts: [...document.querySelectorAll('.facts > li')].map((li) => [
      li.querySelector('.glyph[aria-hidden="true"] svg.icon use')?.getAttribute('href'),
      li.querySelector('strong')?.textContent.trim(),
      li.querySelector('strong + *')?.textContent.trim(),
    ]),
    homeButtons: [...document.querySelectorAll('[data-action="home"]')].map((b) => ({
      in: b.closest('.overlay').id,
      tag: b.tagName,
      type: b.getAttribute('type'),
      cls: b.className,
      text: b.textContent.trim(),
    })),
    overlayButtonTypes: [...document.querySelectorAll('.overlay button')].map((b) => b.getAttribute('type')),
    cards: [...document.querySelectorAll('.overlay')].map((o) => [...o.children].map((c) => c.className)),
    feet: [...document.querySelectorAll('.state-foot')].map((f) => ({
      in: f.parentElement.id,
      icon: f.querySelector('svg.icon use')?.getAttribute('href'),
      text: f.textContent.trim(),
    })),
  }));
  assert.deepEqual(
    got.facts,
    FACTS.map(([icon, title, text]) => [`#${icon}`, title, text]),
  );
  assert.deepEqual(
    got.homeButtons,
    ['destroyed-overlay', 'app-only-overlay', 'device-overlay', 'error-overlay'].map((id) => ({
      in: id,
      tag: 'BUTTON',
      type: 'button',
      cls: 'state-link',
      text: HOME_LINK,
    })),
  );
  assert.ok(got.overlayButtonTypes.every((t) => t === 'button'));
  assert.deepEqual(got.cards, [
    ['state-card'],
    ['state-card', 'state-foot'],
    ['state-card', 'state-foot'],
    ['state-card', 'state-foot'],
    ['state-card', 'state-foot'],
  ]);
  assert.deepEqual(
    got.feet,
    ['home', ...SOLID_SCREENS].map((id) => ({ in: id, icon: '#i-shield', text: 'Protégé par Ombrelite' })),
  );
  await page.close();
});

const SYMBOLS = [
  'i-shield',
  'i-chevron-up',
  'i-chevron-down',
  'i-info',
  'i-x',
  'i-lock',
  'i-user',
  'i-fingerprint',
  'i-eye',
  'i-monitor',
  'i-file-x',
  'i-smartphone',
  'i-alert',
  'i-link',
];

const ICON_USES = [
  ['#home-form > .state-icon', 'i-shield'],
  ['#home .field', 'i-link'],
  ['#toolbar .shield', 'i-shield'],
  ['#btn-prev', 'i-chevron-up'],
  ['#btn-next', 'i-chevron-down'],
  ['#btn-info', 'i-info'],
  ['#btn-info-close', 'i-x'],
  ['#blur-overlay .state-icon', 'i-lock'],
  ['#destroyed-overlay .state-icon', 'i-file-x'],
  ['#app-only-overlay .state-icon', 'i-smartphone'],
  ['#device-overlay .state-icon', 'i-lock'],
  ['#error-overlay .state-icon', 'i-alert'],
];

test('the sprite holds the fourteen outline symbols and every icon names one', async () => {
  const page = await open();
  const got = await page.evaluate(
    ({ uses }) => {
      const sprite = document.body.firstElementChild;
      const box = sprite.getBoundingClientRect();
      return {
        sprite: {
          tag: sprite.tagName.toLowerCase(),
          hidden: sprite.getAttribute('aria-hidden'),
          position: getComputedStyle(sprite).position,
          size: [box.width, box.height],
        },
        symbols: [...sprite.querySelectorAll(':scope > symbol')].map((s) => {
          // A symbol must draw inside its 24 x 24 box and leave fill to the style sheet.
          const shapes = [...s.querySelectorAll('path, circle, rect, line, polyline, ellipse')];
          const boxes = shapes.map((shape) => shape.getBBox());
          return {
            id: s.id,
            viewBox: s.getAttribute('viewBox'),
            inside: boxes.length > 0 && boxes.every((b) => b.x >= 0 && b.y >= 0 && b.x + b.width <= 24 && b.y + b.height <= 24),
            paintFree: shapes.every((shape) => !shape.hasAttribute('fill') && !shape.hasAttribute('stroke')),
          };
        }),
        icons: [...document.querySelectorAll('svg.icon')].map((icon) => {
          const uses = icon.querySelectorAll('use');
          return uses.length === 1 ? uses[0].getAttribute('href') : `${uses.length} uses`;
        }),
        named: uses.map(([sel]) => {
          const icons = document.querySelectorAll(`${sel} > svg.icon`);
          return icons.length === 1 ? icons[0].querySelector('use').getAttribute('href').slice(1) : `${icons.length} icons`;
        }),
      };
    },
    { uses: ICON_USES },
  );
  assert.deepEqual(got.sprite, { tag: 'svg', hidden: 'true', position: 'absolute', size: [0, 0] });
  assert.deepEqual(
    got.symbols,
    SYMBOLS.map((id) => ({ id, viewBox: '0 0 24 24', inside: true, paintFree: true })),
  );
  for (const href of got.icons) assert.ok(SYMBOLS.includes(href.slice(1)), `icon refers to ${href}`);
  assert.deepEqual(
    got.named,
    ICON_USES.map(([, id]) => id),
  );

  // Icons are strokes in the current colour, unfilled.
  const style = await page.evaluate(() => {
    const s = getComputedStyle(document.querySelector('#btn-info .icon'));
    return [s.fill, s.stroke === s.color, s.strokeWidth, s.strokeLinecap, s.strokeLinejoin, s.width, s.height];
  });
  assert.deepEqual(style, ['none', true, '1.75px', 'round', 'round', '20px', '20px']);
  await page.close();
});

test('the body class decides which screen shows', async () => {
  const page = await open();
  const screens = ['home', 'toolbar', 'pages', 'info-popover', 'blur-overlay', ...SOLID_SCREENS];
  const state = () => Promise.all(screens.map((id) => visible(page, id)));
  // At load only the empty canvas shows, and so it stays under boot whatever else is set.
  assert.deepEqual(await state(), screens.map(() => false));
  await page.evaluate(() => document.body.classList.add('reading'));
  assert.equal(await visible(page, 'toolbar'), false, 'boot hides the toolbar even beside another class');

  const cases = [
    ['home', ['home']],
    ['reading', ['toolbar', 'pages']],
    ['boot', []],
  ];
  for (const [cls, shown] of cases) {
    await setBody(page, cls);
    assert.deepEqual(
      await state(),
      screens.map((id) => shown.includes(id)),
      `body class ${cls}`,
    );
  }
  await page.close();
});

test('overlays, the popover and the device controls show only when the script says so', async () => {
  const page = await open();
  await setBody(page, 'reading');
  for (const id of ['blur-overlay', ...SOLID_SCREENS]) {
    await activate(page, id);
    assert.equal(await visible(page, id), true, `${id} shows when active`);
    await page.evaluate((i) => document.getElementById(i).classList.remove('active'), id);
    assert.equal(await visible(page, id), false, `${id} hides again`);
  }
  // An overlay shows independently of the body's class.
  await setBody(page, 'home');
  await activate(page, 'error-overlay');
  assert.equal(await visible(page, 'error-overlay'), true);

  // The hidden attribute wins over the display value these elements set themselves.
  await activate(page, 'device-overlay');
  const controls = ['device-action', 'device-wait', 'device-home'];
  for (const id of controls) assert.equal(await visible(page, id), false, `${id} hidden at load`);
  const displays = await page.evaluate((ids) => {
    for (const id of ids) document.getElementById(id).hidden = false;
    document.getElementById('info-popover').hidden = false;
    return [...ids, 'info-popover'].map((id) => getComputedStyle(document.getElementById(id)).display);
  }, controls);
  // The card is a flex column, so the inline rows become flex items.
  assert.deepEqual(displays, ['flex', 'flex', 'block', 'block']);
  await page.close();
});

test('a solid screen lies above the covering overlay, which lies above the reading view', async () => {
  const page = await open();
  await setBody(page, 'reading');
  await page.evaluate(() => {
    document.getElementById('info-popover').hidden = false;
  });
  const owner = (x, y) =>
    page.evaluate(([px, py]) => {
      const hit = document.elementFromPoint(px, py);
      return hit?.closest('[id]:not(svg *)')?.closest('#toolbar, #pages, #info-popover, .overlay, #home')?.id ?? null;
    }, [x, y]);
  const popover = await page.locator('#info-popover').boundingBox();
  const popoverPoint = [popover.x + popover.width / 2, popover.y + popover.height - 10];
  assert.equal(await owner(...popoverPoint), 'info-popover');
  assert.equal(await owner(20, 26), 'toolbar');

  await activate(page, 'blur-overlay');
  assert.equal(await owner(...popoverPoint), 'blur-overlay', 'the veil covers the popover');
  assert.equal(await owner(20, 26), 'blur-overlay', 'the veil covers the toolbar');
  assert.equal(await owner(440, 600), 'blur-overlay', 'the veil covers the pages');

  for (const id of SOLID_SCREENS) {
    await activate(page, id);
    for (const point of [[20, 26], popoverPoint, [440, 350]]) {
      assert.equal(await owner(...point), id, `${id} above the veil at ${point}`);
    }
    await page.evaluate((i) => document.getElementById(i).classList.remove('active'), id);
  }
  const z = await page.evaluate(() =>
    ['toolbar', 'info-popover', 'blur-overlay', ...document.querySelectorAll('.overlay.solid')].map(
      (e) => getComputedStyle(typeof e === 'string' ? document.getElementById(e) : e).zIndex,
    ),
  );
  assert.deepEqual(z, ['100', '200', '999', '1000', '1000', '1000', '1000']);
  await page.close();
});

test('text can be selected in the link field and nowhere else', async () => {
  const page = await open();
  await setBody(page, 'home');
  const selectStyles = await page.evaluate(() =>
    ['body', '#home-title', '.state-text', '#link-error', '#doc-name', '.facts p', '#error-text', '#link-input'].map(
      (sel) => {
        const s = getComputedStyle(document.querySelector(sel));
        return [sel, s.userSelect, s.webkitUserSelect];
      },
    ),
  );
  for (const [sel, std, prefixed] of selectStyles) {
    const want = sel === '#link-input' ? 'text' : 'none';
    assert.equal(std, want, `${sel} user-select`);
    assert.equal(prefixed, want, `${sel} -webkit-user-select`);
  }
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).webkitUserDrag), 'none');

  // A real drag across the home text selects nothing.
  const text = await page.locator('#home-form > .state-text').boundingBox();
  await page.mouse.move(text.x + 2, text.y + 4);
  await page.mouse.down();
  await page.mouse.move(text.x + text.width - 2, text.y + text.height - 4, { steps: 8 });
  await page.mouse.up();
  assert.equal(await page.evaluate(() => String(getSelection())), '');
  await page.locator('#home-title').dblclick();
  assert.equal(await page.evaluate(() => String(getSelection())), '');

  // The same gesture in the link field selects its text.
  const link = 'https://docs.example/v/AbCdEf123456';
  await page.locator('#link-input').fill(link);
  await page.locator('#link-input').click({ clickCount: 3 });
  const range = await page.evaluate(() => {
    const input = document.getElementById('link-input');
    return input.value.slice(input.selectionStart, input.selectionEnd);
  });
  assert.equal(range, link);
  await page.close();
});

test('page images take no pointer events and cannot be dragged', async () => {
  const page = await open();
  await setBody(page, 'reading');
  await addPages(page, { count: 1, drawn: true });
  await settle(page);
  const got = await page.evaluate(() => {
    const sheet = document.querySelector('.page');
    const img = sheet.querySelector('img');
    const s = getComputedStyle(img);
    const r = img.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + Math.min(r.height, 300) / 2);
    return {
      pointer: s.pointerEvents,
      drag: s.webkitUserDrag,
      select: s.userSelect,
      hit: hit === sheet,
      fills: Math.abs(r.width - sheet.clientWidth) < 1 && Math.abs(r.height - sheet.clientHeight) < 1,
      opacity: s.opacity,
    };
  });
  assert.deepEqual(got, { pointer: 'none', drag: 'none', select: 'none', hit: true, fills: true, opacity: '1' });
  await page.close();
});

// Counts the pixels of a screenshot that differ from its first pixel, by
// decoding it in the page itself (blob URLs pass the page's policy).
async function nonUniformPixels(page, png) {
  return page.evaluate(async (bytes) => {
    const bitmap = await createImageBitmap(new Blob([new Uint8Array(bytes)], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const g = canvas.getContext('2d');
    g.drawImage(bitmap, 0, 0);
    const data = g.getImageData(0, 0, bitmap.width, bitmap.height).data;
    let odd = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (data[i] !== data[0] || data[i + 1] !== data[1] || data[i + 2] !== data[2]) odd++;
    }
    return { odd, first: [data[0], data[1], data[2]] };
  }, [...png]);
}

test('a printout is blank in every state', async () => {
  const page = await open();
  const states = [
    ['boot', []],
    ['home', []],
    ['reading', []],
    ['reading', ['blur-overlay']],
    ['reading', ['blur-overlay', 'error-overlay']],
    ['home', ['app-only-overlay']],
  ];
  for (const [cls, overlays] of states) {
    await setBody(page, cls);
    await page.evaluate(
      ([ids, popover]) => {
        for (const o of document.querySelectorAll('.overlay')) o.classList.toggle('active', ids.includes(o.id));
        document.getElementById('info-popover').hidden = !popover;
      },
      [overlays, cls === 'reading'],
    );
    if (cls === 'reading') await addPages(page, { count: 1, drawn: true });
    await settle(page);
    await page.emulateMedia({ media: 'print' });
    const display = await page.evaluate(() => getComputedStyle(document.body).display);
    const png = await page.screenshot();
    await page.emulateMedia({ media: 'screen' });
    assert.equal(display, 'none', `${cls} ${overlays}`);
    assert.deepEqual(await nonUniformPixels(page, png), { odd: 0, first: [255, 255, 255] }, `${cls} ${overlays}`);
    // The same state on screen is not blank, so the check above can fail.
    if (cls !== 'boot') assert.notEqual((await nonUniformPixels(page, await page.screenshot())).odd, 0);
  }
  await page.close();
});

const THEME = {
  '--label': ['#000', '#fff'],
  '--label-secondary': ['rgba(60, 60, 67, 0.6)', 'rgba(235, 235, 245, 0.6)'],
  '--label-tertiary': ['rgba(60, 60, 67, 0.3)', 'rgba(235, 235, 245, 0.3)'],
  '--bg-secondary': ['#f2f2f7', '#1c1c1e'],
  '--separator': ['rgba(60, 60, 67, 0.29)', 'rgba(84, 84, 88, 0.65)'],
  '--fill': ['rgba(120, 120, 128, 0.12)', 'rgba(120, 120, 128, 0.24)'],
  '--fill-strong': ['rgba(120, 120, 128, 0.2)', 'rgba(120, 120, 128, 0.36)'],
  '--accent': ['#007aff', '#0a84ff'],
  '--red': ['#ff3b30', '#ff453a'],
  '--green': ['#34c759', '#30d158'],
  '--canvas': ['#e5e5ea', '#1c1c1e'],
  '--bar': ['rgba(249, 249, 249, 0.78)', 'rgba(40, 40, 42, 0.72)'],
  '--bar-solid': ['#f9f9f9', '#28282a'],
  '--veil': ['rgba(242, 242, 247, 0.92)', 'rgba(28, 28, 30, 0.92)'],
  '--veil-solid': ['#f2f2f7', '#1c1c1e'],
  '--popover': ['rgba(255, 255, 255, 0.86)', 'rgba(44, 44, 46, 0.86)'],
  '--popover-solid': ['#fff', '#2c2c2e'],
  '--field': ['#fff', '#2c2c2e'],
  '--page-shadow': [
    '0 0 0 0.5px rgba(0, 0, 0, 0.06), 0 1px 3px rgba(0, 0, 0, 0.1), 0 12px 32px rgba(0, 0, 0, 0.12)',
    '0 0 0 0.5px rgba(255, 255, 255, 0.08), 0 14px 44px rgba(0, 0, 0, 0.65)',
  ],
  '--float-shadow': [
    '0 0 0 0.5px rgba(0, 0, 0, 0.08), 0 8px 28px rgba(0, 0, 0, 0.14)',
    '0 0 0 0.5px rgba(255, 255, 255, 0.12), 0 10px 32px rgba(0, 0, 0, 0.55)',
  ],
};

test('the theme follows the system colour scheme', async () => {
  for (const [index, colorScheme] of ['light', 'dark'].entries()) {
    const page = await open({ colorScheme });
    await setBody(page, 'reading');
    await addPages(page, { count: 1 });
    const got = await page.evaluate((names) => {
      const root = getComputedStyle(document.documentElement);
      const sheet = document.querySelector('.page');
      return {
        vars: Object.fromEntries(names.map((n) => [n, root.getPropertyValue(n).trim()])),
        body: getComputedStyle(document.body).backgroundColor,
        text: getComputedStyle(document.body).color,
        sheet: getComputedStyle(sheet).backgroundColor,
        sheetSpinner: getComputedStyle(sheet.querySelector('.activity')).color,
      };
    }, Object.keys(THEME));
    assert.deepEqual(
      got.vars,
      Object.fromEntries(Object.entries(THEME).map(([n, values]) => [n, values[index]])),
      colorScheme,
    );
    assert.equal(got.body, colorScheme === 'light' ? 'rgb(229, 229, 234)' : 'rgb(28, 28, 30)');
    assert.equal(got.text, colorScheme === 'light' ? 'rgb(0, 0, 0)' : 'rgb(255, 255, 255)');
    // The sheets and their spinners look the same in both schemes.
    assert.equal(got.sheet, 'rgb(255, 255, 255)');
    assert.equal(got.sheetSpinner, 'rgba(60, 60, 67, 0.45)');
    await page.close();
  }
});

test('the narrow rule starts at 560 px wide', async () => {
  const cases = [
    [560, { sub: 'none', padding: '16px 12px 32px' }],
    [561, { sub: 'block', padding: '24px 24px 40px' }],
    [880, { sub: 'block', padding: '24px 24px 40px' }],
  ];
  for (const [width, want] of cases) {
    const page = await open({ viewport: { width, height: 700 } });
    await setBody(page, 'reading');
    const got = await page.evaluate(() => ({
      sub: getComputedStyle(document.querySelector('.doc-sub')).display,
      padding: getComputedStyle(document.getElementById('pages')).padding,
    }));
    assert.deepEqual(got, want, `${width} px`);
    await page.close();
  }
});

test('the screens are laid out as drawn', async () => {
  const page = await open();
  await setBody(page, 'home');
  await settle(page);
  const box = async (sel) => {
    const b = await page.locator(sel).boundingBox();
    return b && Object.fromEntries(Object.entries(b).map(([k, v]) => [k, Math.round(v * 2) / 2]));
  };
  const form = await box('#home-form');
  assert.equal(form.width, 420);
  assert.equal(form.x + form.width / 2, 440, 'the form is centred across');
  for (const sel of ['#home .field', '#open-btn']) {
    const b = await box(sel);
    assert.equal(b.width, 420, `${sel} as wide as the form`);
  }
  assert.equal((await box('#home .field')).height, 44);
  assert.equal((await box('#link-error')).height, 18, 'the empty error line keeps its height');
  const foot = await box('#home .state-foot');
  assert.equal(foot.y + foot.height, 700 - 24);

  await setBody(page, 'reading');
  await addPages(page, { count: 2 });
  await page.evaluate(() => {
    document.getElementById('info-popover').hidden = false;
  });
  await settle(page);
  assert.deepEqual(await box('#toolbar'), { x: 0, y: 0, width: 880, height: 52 });
  assert.deepEqual(await box('#pages'), { x: 0, y: 52, width: 880, height: 648 });
  const popover = await box('#info-popover');
  assert.deepEqual([popover.y, popover.x + popover.width, popover.width], [58, 880 - 12, 340]);
  const sheet = await box('.page[data-page="1"]');
  assert.equal(sheet.x, 24);
  assert.equal(sheet.y, 52 + 24);
  assert.ok(Math.abs(sheet.width * 1.4142 - sheet.height) < 1, 'the fallback ratio shapes the page');
  const second = await box('.page[data-page="2"]');
  assert.equal(second.y - (sheet.y + sheet.height), 20);
  // A page without a ratio of its own takes the list's, one with its own keeps it.
  await page.evaluate(() => {
    document.getElementById('pages').style.setProperty('--ratio', '1.5');
    document.querySelector('.page[data-page="2"]').style.setProperty('--ratio', '1');
  });
  const [wide, square] = [await box('.page[data-page="1"]'), await box('.page[data-page="2"]')];
  assert.ok(Math.abs(wide.width / 1.5 - wide.height) < 1, 'the list ratio');
  assert.ok(Math.abs(square.width - square.height) < 1, 'the page ratio');
  assert.equal((await box('#nav')).height, 32);
  assert.equal((await box('#btn-info')).width, 32);
  await page.close();
});

test('in the smallest window every screen starts in view and its foot line clears the card', async () => {
  const page = await open({ viewport: { width: 420, height: 360 } });
  for (const [body, overlay] of [['home', null], ...SOLID_SCREENS.map((id) => ['reading', id])]) {
    await setBody(page, body);
    await page.evaluate((id) => {
      for (const o of document.querySelectorAll('.overlay')) o.classList.toggle('active', o.id === id);
      for (const id of ['device-action', 'device-home']) document.getElementById(id).hidden = false;
      document.getElementById('device-title').textContent = 'Lecture ouverte ailleurs';
      document.getElementById('device-text').textContent = 'Ce document est maintenant ouvert sur un autre appareil.';
    }, overlay);
    await settle(page);
    const got = await page.evaluate((id) => {
      const screen = id ? document.getElementById(id) : document.getElementById('home');
      const card = screen.querySelector('.state-card, .home-card').getBoundingClientRect();
      const foot = screen.querySelector(':scope > .state-foot').getBoundingClientRect();
      return { top: card.top >= 0, clear: foot.top >= card.bottom, left: card.left >= 0 && card.right <= innerWidth };
    }, overlay);
    assert.deepEqual(got, { top: true, clear: true, left: true }, overlay ?? body);
  }
  await page.close();
});

test('the link field shows a focus ring and, when invalid, the red ring instead', async () => {
  const page = await open();
  await setBody(page, 'home');
  const ring = async () => {
    await settle(page);
    return page.evaluate(() => getComputedStyle(document.querySelector('.field')).boxShadow);
  };
  assert.equal(await ring(), 'rgba(60, 60, 67, 0.29) 0px 0px 0px 0.5px');
  await page.locator('#link-input').focus();
  // The accent mixed 45 % with transparency.
  assert.equal(await ring(), 'color(srgb 0 0.478431 1 / 0.45) 0px 0px 0px 3px');
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('link-input')).outlineStyle), 'none');
  await page.evaluate(() => document.querySelector('.field').classList.add('invalid'));
  assert.equal(await ring(), 'rgb(255, 59, 48) 0px 0px 0px 1.5px');
  await page.close();
});

test('activity indicators: spokes turn clockwise, a spinner waits before it shows again', async () => {
  const page = await open();
  await setBody(page, 'reading');
  const spokes = await page.evaluate(() =>
    [...document.querySelectorAll('#activity > span')].map((s) => {
      const c = getComputedStyle(s);
      const m = new DOMMatrix(c.transform);
      const angle = Math.round((Math.atan2(m.b, m.a) * 180) / Math.PI + 360) % 360;
      return [angle, c.transformOrigin, c.animationName, c.animationDuration, c.animationDelay];
    }),
  );
  assert.deepEqual(
    spokes,
    [0, 45, 90, 135, 180, 225, 270, 315].map((angle, i) => [
      angle,
      '1.5px 14px',
      'spoke',
      '0.8s',
      i === 7 ? '0s' : `-0.${7 - i}s`,
    ]),
  );

  // A page created busy shows its spinner at once.
  await addPages(page, { count: 1 });
  const created = await page.evaluate(() => {
    const spinner = document.querySelector('.page .activity');
    return [getComputedStyle(spinner).opacity, spinner.getAnimations().filter((a) => a.transitionProperty).length];
  });
  assert.deepEqual(created, ['1', 0]);
  // Leaving and re-entering busy runs the opacity change after a 0.2 s wait.
  const timings = await page.evaluate(async () => {
    const sheet = document.querySelector('.page');
    const spinner = sheet.querySelector('.activity');
    const seen = [];
    for (const change of [() => sheet.classList.replace('busy', 'ready'), () => sheet.classList.replace('ready', 'busy')]) {
      change();
      getComputedStyle(spinner).opacity;
      const [t] = spinner.getAnimations().filter((a) => a.transitionProperty === 'opacity');
      const timing = t.effect.getComputedTiming();
      seen.push([timing.delay, timing.duration, getComputedStyle(spinner).opacity]);
      t.finish();
    }
    return seen;
  });
  assert.deepEqual(timings, [
    [200, 150, '1'],
    [200, 150, '0'],
  ]);

  const global = await page.evaluate(async () => {
    const list = document.getElementById('pages');
    list.classList.add('busy');
    for (const a of document.getAnimations()) if (a.transitionProperty) a.finish();
    const spinner = document.getElementById('activity').getBoundingClientRect();
    return [getComputedStyle(document.getElementById('activity')).opacity, spinner.left + 14, spinner.top + 14];
  });
  assert.deepEqual(global, ['1', 440, 52 + (700 - 52) / 2]);
  await page.close();
});

const EASE = 'cubic-bezier(0.25, 0.1, 0.25, 1)';
// What moves, as [selector, pseudo-element, animation, transition]: animation as
// [name, duration, timing, iterations], transition as [properties, duration,
// timing, delay] (the computed lists joined with ", ").
const MOTION = [
  ['#info-popover', null, ['pop-in', '0.22s', EASE, '1'], null],
  ['#device-overlay .state-card', null, ['rise', '0.28s', EASE, '1'], null],
  ['#device-wait', '::before', ['spin', '0.9s', 'linear', 'infinite'], null],
  ['#activity > span', null, ['spoke', '0.8s', 'linear', 'infinite'], null],
  ['.page img', null, null, ['opacity', '0.25s', EASE, '0s']],
  ['#activity', null, null, ['opacity', '0.15s', EASE, '0.2s']],
  ['.field', null, null, ['box-shadow', '0.15s', EASE, '0s']],
  ['.nav-btn', null, null, ['background-color, opacity', '0.15s, 0.15s', `${EASE}, ${EASE}`, '0s, 0s']],
  ['#btn-info', null, null, ['background-color, opacity', '0.15s, 0.15s', `${EASE}, ${EASE}`, '0s, 0s']],
  ['.state-action', null, null, ['opacity', '0.15s', EASE, '0s']],
  // The veil covers in the very frame it is made active.
  ['#blur-overlay', null, null, null],
];

test('animations and transitions run as their table gives them', async () => {
  const page = await open();
  await setBody(page, 'reading');
  await addPages(page, { count: 1 });
  const got = await page.evaluate((rows) => {
    document.getElementById('info-popover').hidden = false;
    for (const id of ['device-overlay', 'blur-overlay']) document.getElementById(id).classList.add('active');
    document.getElementById('device-wait').hidden = false;
    document.getElementById('device-action').hidden = false;
    const keyframes = {};
    for (const rule of document.styleSheets[0].cssRules) {
      if (rule instanceof CSSKeyframesRule) {
        keyframes[rule.name] = [...rule.cssRules].map((frame) => `${frame.keyText} { ${frame.style.cssText} }`);
      }
    }
    return {
      motion: rows.map(([sel, pseudo]) => {
        const c = getComputedStyle(document.querySelector(sel), pseudo);
        return [
          sel,
          pseudo,
          c.animationName === 'none'
            ? null
            : [c.animationName, c.animationDuration, c.animationTimingFunction, c.animationIterationCount],
          c.transitionDuration === '0s'
            ? null
            : [c.transitionProperty, c.transitionDuration, c.transitionTimingFunction, c.transitionDelay],
        ];
      }),
      keyframes,
    };
  }, MOTION);
  assert.deepEqual(got.motion, MOTION);
  assert.deepEqual(got.keyframes, {
    spoke: ['0% { opacity: 1; }', '100% { opacity: 0.18; }'],
    spin: ['100% { transform: rotate(360deg); }'],
    'pop-in': ['0% { opacity: 0; transform: translateY(-4px) scale(0.96); }'],
    rise: ['0% { opacity: 0; transform: translateY(6px) scale(0.98); }'],
  });
  await page.close();
});

test('reduced motion stops every animation but the pulsing spinner', async () => {
  const page = await open({ reducedMotion: 'reduce' });
  await setBody(page, 'reading');
  await activate(page, 'device-overlay');
  await page.evaluate(() => {
    document.getElementById('device-wait').hidden = false;
  });
  const got = await page.evaluate(() => {
    const style = (sel, pseudo) => getComputedStyle(document.querySelector(sel), pseudo);
    const spokes = [...document.querySelectorAll('#activity > span')].map((s) => {
      const c = getComputedStyle(s);
      return [c.animationName, c.animationDuration, c.animationIterationCount, c.animationDelay].join(' ');
    });
    return {
      spokes: [...new Set(spokes)],
      card: style('#device-overlay .state-card').animationDuration,
      ring: [style('#device-wait', '::before').animationDuration, style('#device-wait', '::before').animationIterationCount],
      spinnerDelay: [style('#activity').transitionDuration, style('#activity').transitionDelay],
      scroll: style('#pages').scrollBehavior,
    };
  });
  assert.deepEqual(got, {
    spokes: ['spoke 1.6s infinite 0s'],
    card: '1e-05s',
    ring: ['1e-05s', '1'],
    spinnerDelay: ['1e-05s', '0.2s'],
    scroll: 'auto',
  });
  await page.close();
});

test('the toolbar, popover and veil are opaque unless the shell says backdrop filters are drawn, and under reduced transparency', async () => {
  const read = (page) =>
    page.evaluate(() => {
      const bar = getComputedStyle(document.getElementById('toolbar'), '::before');
      const pop = getComputedStyle(document.getElementById('info-popover'));
      const veil = getComputedStyle(document.getElementById('blur-overlay'));
      return [bar.backgroundColor, bar.backdropFilter, pop.backgroundColor, pop.backdropFilter,
        veil.backgroundColor, veil.backdropFilter];
    });
  const opaque = ['rgb(249, 249, 249)', 'none', 'rgb(255, 255, 255)', 'none', 'rgb(242, 242, 247)', 'none'];
  const page = await open();
  await setBody(page, 'reading');
  assert.deepEqual(await read(page), opaque, 'no word from the shell');
  await page.evaluate(() => document.documentElement.classList.add('backdrops'));
  assert.deepEqual(await read(page), [
    'rgba(249, 249, 249, 0.78)',
    'saturate(1.8) blur(20px)',
    'rgba(255, 255, 255, 0.86)',
    'saturate(1.8) blur(30px)',
    'rgba(242, 242, 247, 0.92)',
    'blur(40px) saturate(1.4)',
  ]);
  await emulateMediaFeatures(page, [{ name: 'prefers-reduced-transparency', value: 'reduce' }]);
  assert.deepEqual(await read(page), opaque, 'reduced transparency');
  await page.close();
});

test('the page takes the translucent looks from the shell\'s word only', async () => {
  for (const [drawsBackdrops, want] of [[true, true], [false, false], ['yes', false], [undefined, false]]) {
    const page = await harness.newPage({
      init: (value) => {
        window.shell = { invoke: () => new Promise(() => {}), listen: async () => () => {}, drawsBackdrops: value };
      },
      initArg: drawsBackdrops,
    });
    await page.waitForFunction(() => document.readyState === 'complete');
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('backdrops')), want,
      String(drawsBackdrops));
    await page.close();
  }
});

test('under the covering neither the pages\' images nor the toolbar\'s texts are drawn, nor anything beneath an opaque veil', async () => {
  const page = await open();
  await setBody(page, 'reading');
  await addPages(page, { count: 2, drawn: true });
  // Each part drawn: an image visible, anything else not fully transparent.
  const drawn = async () => {
    await settle(page);
    return page.evaluate(() => Object.fromEntries(['#toolbar', '#pages', '#toolbar > *', '#pages .page > img'].map((sel) => [
      sel,
      [...document.querySelectorAll(sel)].map((e) => {
        const s = getComputedStyle(e);
        return s.visibility === 'visible' && s.opacity !== '0';
      }),
    ])));
  };
  const all = (parts, value) => Object.fromEntries(Object.entries(parts).map(([k, v]) => [k, v.map(() => value)]));
  for (const backdrops of [false, true]) {
    await page.evaluate((on) => document.documentElement.classList.toggle('backdrops', on), backdrops);
    const open = await drawn();
    assert.deepEqual(open, all(open, true));
    await activate(page, 'blur-overlay');
    const covered = await drawn();
    assert.ok(covered['#pages .page > img'].length === 2 && covered['#toolbar > *'].length >= 2);
    assert.deepEqual(covered, { ...all(covered, false), ...(backdrops && { '#toolbar': [true], '#pages': [true] }) },
      backdrops ? 'translucent veil' : 'opaque veil');
    await page.evaluate(() => document.getElementById('blur-overlay').classList.remove('active'));
    assert.deepEqual(await drawn(), open);
  }
  await page.close();
});

// Screens for a person to look at: build/page-screenshots/<screen>-<scheme>.png
const SHOTS = [
  ['home', { body: 'home' }],
  ['home-invalid', { body: 'home', invalid: true }],
  ['reading', { body: 'reading', pages: true }],
  ['popover', { body: 'reading', pages: true, popover: true }],
  ['covered', { body: 'reading', pages: true, overlays: ['blur-overlay'] }],
  ['destroyed', { body: 'reading', overlays: ['destroyed-overlay'] }],
  ['app-only', { body: 'reading', overlays: ['app-only-overlay'] }],
  [
    'device-ended',
    {
      body: 'reading',
      overlays: ['device-overlay'],
      device: ['Lecture ouverte ailleurs', 'Ce document est maintenant ouvert sur un autre appareil.', ['device-action']],
    },
  ],
  [
    'device-pending',
    {
      body: 'reading',
      overlays: ['device-overlay'],
      device: [
        'Nouvel appareil',
        "L'expéditeur doit autoriser cet appareil avant que le document s'ouvre.",
        ['device-wait', 'device-home'],
      ],
    },
  ],
  ['error', { body: 'reading', overlays: ['error-overlay'] }],
];

test('screenshots of every screen in both schemes', async () => {
  for (const colorScheme of ['light', 'dark']) {
    for (const [name, shot] of SHOTS) {
      const page = await open({ colorScheme });
      await setBody(page, shot.body);
      if (shot.pages) {
        await addPages(page, { count: 3, drawn: true });
        await page.evaluate(() => {
          document.getElementById('doc-name').textContent = 'Contrat de cession 2026.pdf';
          document.getElementById('page-info').textContent = '1 sur 3';
          document.getElementById('btn-next').disabled = false;
        });
      }
      if (shot.popover) {
        await page.evaluate(() => {
          document.getElementById('info-popover').hidden = false;
          document.getElementById('btn-info').setAttribute('aria-expanded', 'true');
        });
      }
      if (shot.invalid) {
        await page.locator('#link-input').fill('https://exemple');
        await page.evaluate(() => {
          document.querySelector('.field').classList.add('invalid');
          document.getElementById('link-error').textContent = "Ce lien n'est pas valide.";
        });
      }
      if (shot.device) {
        await page.evaluate(([title, text, shown]) => {
          document.getElementById('device-title').textContent = title;
          document.getElementById('device-text').textContent = text;
          for (const id of shown) document.getElementById(id).hidden = false;
        }, shot.device);
      }
      if (shot.overlays) await activate(page, ...shot.overlays);
      await settle(page);
      await saveScreenshot(page, `${name}-${colorScheme}`);
      // Nothing of a screen may run off the window.
      const clipped = await page.evaluate(() =>
        [...document.querySelectorAll('.state-card, .home-card, .state-foot')]
          .filter((e) => e.checkVisibility())
          .filter((e) => {
            const r = e.getBoundingClientRect();
            return r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth;
          })
          .map((e) => e.className),
      );
      assert.deepEqual(clipped, [], name);
      await page.close();
    }
  }
});
