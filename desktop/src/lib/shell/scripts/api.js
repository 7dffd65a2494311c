// The page API: `window.shell`, through which the page calls native commands
// and listens to native events. Runs at document start, before the page's own
// scripts, right after the shell's prelude that hands over the run's key.
(() => {
  'use strict';

  const key = window.__shellIpcKey;
  delete window.__shellIpcKey;
  // Whether the web view draws backdrop filters (it may understand them and
  // draw none), for the page's looks.
  const drawsBackdrops = window.__shellDrawsBackdrops === true;
  delete window.__shellDrawsBackdrops;

  // A call is a POST to the bridge's scheme; the answer's type tells JSON
  // from raw bytes, its status tells a resolution from a rejection.
  async function invoke(command, args = {}) {
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const response = await fetch('ipc://localhost/' + encodeURIComponent(command), {
      method: 'POST',
      body: raw ? args : JSON.stringify(args),
      headers: {
        'Content-Type': raw ? 'application/octet-stream' : 'application/json',
        'Ombrelite-Ipc-Key': key,
      },
    });
    const type = response.headers.get('Content-Type') || '';
    const value = type.startsWith('application/octet-stream')
      ? await response.arrayBuffer()
      : JSON.parse(await response.text());
    if (!response.ok) throw value;
    return value;
  }

  const listeners = new Map();
  let nextId = 1;

  // The native side evaluates this to deliver an event to the page.
  function dispatch(message) {
    for (const [id, listener] of listeners) {
      if (listener.event !== message.event) continue;
      try {
        listener.handler({ event: message.event, id, payload: message.payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  async function listen(event, handler) {
    const id = nextId++;
    listeners.set(id, { event, handler });
    try {
      await invoke('listen', { event, id });
    } catch (error) {
      listeners.delete(id);
      throw error;
    }
    return async () => {
      if (!listeners.delete(id)) return;
      await invoke('unlisten', { event, id });
    };
  }

  // Fixed members; the facilities' page scripts that follow add theirs.
  const shell = {};
  for (const [name, value] of Object.entries({ invoke, listen, drawsBackdrops })) {
    Object.defineProperty(shell, name, { value, enumerable: true });
  }
  Object.defineProperty(window, '__shellDispatch', { value: dispatch });
  Object.defineProperty(window, 'shell', { value: shell, enumerable: true });
})();
