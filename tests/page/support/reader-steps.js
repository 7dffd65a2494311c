// Shared steps of the reader state tests: the screen as the DOM shows it, and
// the usual ways to bring the reader to a given state on the fake bridge.

import { LINK, openReader, answerUntilReading } from './fake-shell.js';

export const NETWORK = { status: 0, error: 'network' };
export const EXPIRED = 'This link has expired';

export const TEXTS = {
  errorDefault: ["Impossible d'ouvrir ce document", 'Vérifiez le lien reçu ou réessayez dans quelques instants.'],
  network: ['Connexion impossible', 'Vérifiez votre connexion, puis réessayez.'],
  expired: ['Ce lien a expiré', "Il n'est plus valable. Demandez un nouveau lien à l'expéditeur."],
  withdrawn: [
    "Ce document n'est plus disponible",
    "L'expéditeur a retiré l'accès à ce document. Il ne peut plus être consulté.",
  ],
  pending: [
    'Lien réservé à un autre appareil',
    "Ce document a déjà été ouvert sur un autre appareil. L'expéditeur vient d'être prévenu : s'il autorise celui-ci, le document s'affichera ici.",
  ],
  refused: ['Accès refusé', "L'expéditeur n'a pas autorisé cet appareil à ouvrir ce document."],
  ended: [
    'Lecture en cours ailleurs',
    "Ce document vient d'être ouvert sur un autre appareil ou dans une autre fenêtre. Il ne peut être lu qu'à un seul endroit à la fois.",
  ],
};

// What the window shows, read from the DOM.
export function screen(page) {
  return page.evaluate(() => {
    const text = (id) => document.getElementById(id).textContent;
    const hidden = (id) => document.getElementById(id).hidden;
    return {
      body: document.body.className,
      overlays: [...document.querySelectorAll('.overlay.active')].map((e) => e.id),
      listBusy: document.getElementById('pages').classList.contains('busy'),
      error: [text('error-title'), text('error-text')],
      destroyed: [text('destroyed-title'), text('destroyed-text')],
      device: [text('device-title'), text('device-text')],
      deviceControls: { action: !hidden('device-action'), wait: !hidden('device-wait'), home: !hidden('device-home') },
      docName: text('doc-name'),
      docTitle: document.getElementById('doc-name').title,
      pageInfo: text('page-info'),
      focus: document.activeElement && document.activeElement.id,
    };
  });
}

export async function phase(shell) {
  return (await shell.lastReport()).phase;
}

// A reader on `LINK` whose metadata has arrived and whose view_open waits.
export async function atOpen(h, options = {}) {
  const { page, shell } = await openReader(h, { link: LINK, ...options });
  const meta = await shell.next('view_meta');
  await meta.resolve({ status: 200, body: { documentName: 'Contrat.pdf', pageCount: 3 } });
  const open = await shell.next('view_open');
  return { page, shell, open };
}

export async function reading(h, { pageCount = 3, ...options } = {}) {
  const { page, shell } = await openReader(h, { link: LINK, ...options });
  await answerUntilReading(shell, { pageCount, session: 'sess-1' });
  // The list's first layout has been seen (its size observer runs a scroll
  // update, which asks again for any page that failed by then).
  await frames(page);
  return { page, shell };
}

// Ends the reading session: the next tick's check finds it no longer active.
export async function endSession(shell) {
  await shell.emit('tick');
  await (await shell.next('view_session')).resolve({ status: 200, body: { active: false } });
}

// Two animation frames: a queued scroll update has run.
export function frames(page) {
  return page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

// Scrolls the page list at once, and lets the scroll update run.
export async function scrollList(page, top) {
  await page.evaluate((top) => document.getElementById('pages').scrollTo({ top, behavior: 'instant' }), top);
  await frames(page);
}

// Until the page indicator reads `text`.
export function untilPageInfo(page, text) {
  return page.waitForFunction((text) => document.getElementById('page-info').textContent === text, text);
}

export async function click(page, selector) {
  await page.evaluate((selector) => document.querySelector(selector).click(), selector);
}
