// The URL-scheme facility's page functions, under `shell.urlScheme`.
// Only listening to new URLs is an event subscription; the other operations
// are shell operations that the permission check decides on.
(() => {
  'use strict';

  const shell = window.shell;
  if (!shell) return;

  const urlScheme = Object.freeze({
    getCurrent: () => shell.invoke('url_scheme_get_current'),
    isRegistered: (scheme) => shell.invoke('url_scheme_is_registered', { scheme }),
    register: (scheme) => shell.invoke('url_scheme_register', { scheme }),
    unregister: (scheme) => shell.invoke('url_scheme_unregister', { scheme }),
    // The handler receives the array of URL texts.
    onOpenUrl: (handler) => shell.listen('url-scheme://new-url', (event) => handler(event.payload)),
  });
  Object.defineProperty(shell, 'urlScheme', { value: urlScheme, enumerable: true });
})();
