// Open dialogs, topmost last. While any dialog is open no list or card key acts, and Escape goes
// to the topmost dialog alone: it is consumed there, so the key that closes a dialog never goes
// on to close or collapse anything behind it.
import { memo, useLayoutEffect, useRef } from 'react';
import { toastRoomChanged } from '../components/Toast.jsx';

const open = [];

export const dialogOpen = () => open.length > 0;

// A dialog or menu that stays closed is not drawn again when what holds it is: closed, it draws
// nothing and its effects wait for it to open, so the props it is given meanwhile (new callbacks
// at every draw) change nothing, and it opens with the props of that moment.
export const whileClosed = (Component, isOpen = (p) => p.open) => memo(Component, (a, b) => !isOpen(a) && !isOpen(b));

// Registers a dialog while `isOpen`; `onEscape` runs for Escape (it may do nothing, for example
// while the dialog is busy, and the key is still consumed). Attached before the first paint, so an
// Escape right after the dialog shows is never lost.
export function useDialog(isOpen, onEscape) {
  const handler = useRef(onEscape);
  handler.current = onEscape;
  useLayoutEffect(() => {
    if (!isOpen) return undefined;
    const me = {};
    open.push(me);
    const onKey = (e) => {
      if (e.key !== 'Escape' || open[open.length - 1] !== me) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      handler.current?.(e);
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
