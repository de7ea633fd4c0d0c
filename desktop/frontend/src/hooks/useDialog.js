// Open dialogs, topmost last. While any dialog is open no list or card key acts, and Escape goes
// to the topmost dialog alone: it is consumed there, so the key that closes a dialog never goes
// on to close or collapse anything behind it.
import { memo, useEffectEvent, useLayoutEffect } from 'react';
import { toastRoomChanged } from '../components/Toast.jsx';

const open = [];

export const dialogOpen = () => open.length > 0;

// A dialog or menu that stays closed is not drawn again when what holds it is: closed, it draws
// nothing and its effects wait for it to open, so the props it is given meanwhile (new callbacks
// at every draw) change nothing, and it opens with the props of that moment.
export const whileClosed = (Component, isOpen = (p) => p.open) => memo(Component, (a, b) => !isOpen(a) && !isOpen(b));

const FOCUSABLE = 'a[href], button, input, select, textarea, iframe, [tabindex], [contenteditable="true"]';

// The elements Tab can reach inside `root`, in order.
function tabStops(root) {
  return [...root.querySelectorAll(FOCUSABLE)].filter((el) => !el.disabled && el.tabIndex >= 0 && el.type !== 'hidden'
    && !el.closest('[inert], [hidden]') && el.getClientRects().length > 0);
}

// Whether a key is Tab: WebKitGTK names Shift+Tab (ISO_Left_Tab) "Unidentified", with the Tab key's code.
export const isTab = (e) => e.key === 'Tab' || e.code === 'Tab';

// The topmost modal dialog on the page.
const topModal = () => [...document.querySelectorAll('[role="dialog"][aria-modal="true"]')].at(-1) ?? null;

// Tab and Shift+Tab go round the stops of the modal dialog on top and never leave it for the page
// behind it; a focus that is outside it (nothing focused yet, a click on the backdrop) comes back
// to its first stop.
export function keepTabInside(e) {
  const dialog = topModal();
  if (!dialog) return;
  const stops = tabStops(dialog);
  if (stops.length === 0) {
    e.preventDefault();
    return;
  }
  const at = stops.indexOf(document.activeElement);
  const inside = dialog.contains(document.activeElement);
  let next = null;
  if (!inside) next = e.shiftKey ? stops.at(-1) : stops[0];
  else if (e.shiftKey && at === 0) next = stops.at(-1);
  else if (!e.shiftKey && at === stops.length - 1) next = stops[0];
  // Focus on something inside that Tab does not stop at (the dialog itself).
  else if (at < 0) next = e.shiftKey ? stops.at(-1) : stops[0];
  if (next) {
    e.preventDefault();
    next.focus();
  }
}

// Registers a dialog while `isOpen`; `onEscape` runs for Escape (it may do nothing, for example
// while the dialog is busy, and the key is still consumed). Attached before the first paint, so an
// Escape right after the dialog shows is never lost. The dialog on top also keeps Tab inside it.
export function useDialog(isOpen, onEscape) {
  const escape = useEffectEvent((e) => onEscape?.(e));
  useLayoutEffect(() => {
    if (!isOpen) return undefined;
    const me = {};
    open.push(me);
    const onKey = (e) => {
      if (open[open.length - 1] !== me) return;
      if (isTab(e) && !e.ctrlKey && !e.altKey && !e.metaKey) {
        keepTabInside(e);
        return;
      }
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      escape(e);
    };
    window.addEventListener('keydown', onKey, true);
    toastRoomChanged();
    return () => {
      window.removeEventListener('keydown', onKey, true);
      open.splice(open.indexOf(me), 1);
      // After the dialog has left the page.
      setTimeout(toastRoomChanged, 0);
    };
  }, [isOpen]);
}
