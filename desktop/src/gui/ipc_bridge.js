// The page side of Nuvra's IPC, injected before any page script runs.
//   window.__NUVRA_IPC__.invoke(command, args) -> Promise
//     resolves with the reply's JSON value, rejects with the error text (a string).
//   window.__NUVRA_IPC__.listen(event, handler) -> unlisten()
//     handler({event, payload}) for each window event the program emits.
//   window.__NUVRA_IPC__.getVersion() -> Promise<string>, the program's version.
// The program answers by calling __reply(id, ok, value) and emits events with __emit(event, payload).
(function () {
  'use strict';
  if (window.__NUVRA_IPC__) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.nuvra;
  var pending = new Map();
  var listeners = new Map();
  var nextId = 1;
  var info = window.__NUVRA_APP_INFO__ || {};

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      if (!channel) { reject('IPC is not available'); return; }
      var id = nextId++;
      var message = { id: id, cmd: String(command) };
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        message.bytes = true;
      } else {
        try {
          message.args = JSON.stringify(args === undefined ? {} : args);
        } catch (e) {
          reject(String(e));
          return;
        }
      }
      pending.set(id, { resolve: resolve, reject: reject });
      channel.postMessage(JSON.stringify(message));
    });
  }

  function listen(event, handler) {
    var set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    set.add(handler);
    return function unlisten() { set.delete(handler); };
  }

  function reply(id, ok, value) {
    var p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(value); else p.reject(value);
  }

  function emit(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set).forEach(function (handler) {
      try { handler({ event: event, payload: payload }); } catch (e) { console.error(e); }
    });
  }

  // Message frames run no script, so the program reports what happens in them as window events:
  //   'nuvra:link-hover'  {href, x, y}  the link under the pointer changed (href null: none)
  //   'nuvra:frame-link'  {href, x, y}  the user followed an anchor ("#section") or one of the
  //                                      page's own "#action:" links
  // x and y are the pointer's position in the page; keys pressed while the focus is inside a
  // frame arrive as a keydown on the frame's element, as if the page had the focus.
  function dispatch(name, detail) {
    try { window.dispatchEvent(new CustomEvent(name, { detail: detail })); } catch (e) { console.error(e); }
  }

  function frameKey(init) {
    var active = document.activeElement;
    if (!active || active.tagName !== 'IFRAME') return;
    active.dispatchEvent(new KeyboardEvent('keydown', Object.assign({ bubbles: true, cancelable: true }, init)));
  }

  Object.defineProperty(window, '__NUVRA_IPC__', {
    value: Object.freeze({
      invoke: invoke,
      listen: listen,
      getVersion: function () { return Promise.resolve(String(info.version || '')); },
      __reply: reply,
      __emit: emit,
      __linkHover: function (href, x, y) { dispatch('nuvra:link-hover', { href: href || null, x: x, y: y }); },
      __frameLink: function (href, x, y) { dispatch('nuvra:frame-link', { href: String(href), x: x, y: y }); },
      __frameKey: frameKey,
    }),
    writable: false,
    configurable: false,
  });
})();
