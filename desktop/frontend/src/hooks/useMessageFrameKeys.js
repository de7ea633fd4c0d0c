// Keys typed while a message frame has the focus. Message frames run no script, so their key
// events never reach the page's window listeners by themselves. When the user clicks into a
// message, the keyboard panel moves to that message's card, and every key typed in the frame
// reaches the page's listeners as a keydown on the frame element, so shortcuts and list keys work
// wherever the user clicked (a key the page handles has its default prevented in the frame too).
//
// In the browser the page listens on the frame's document itself. Inside the desktop shell it does
// not: the shell's engine runs no page listener on a script-less frame, so the shell hands every
// key typed in a frame to the page as that same keydown on the frame element, and listening here
// as well could act on one key twice.
import { useEffect } from 'react';
import { isDesktopShell } from '../ipc/bridge.js';

const isMessageFrame = (el) => el?.tagName === 'IFRAME' && el.title === 'Email content';

function passKeysOn(frame) {
  const doc = frame.contentDocument;
  if (!doc) return;
  doc.addEventListener('keydown', (e) => {
    const copy = new KeyboardEvent('keydown', {
      key: e.key, code: e.code, ctrlKey: e.ctrlKey, shiftKey: e.shiftKey, altKey: e.altKey, metaKey: e.metaKey,
      repeat: e.repeat, bubbles: true, cancelable: true,
    });
    frame.dispatchEvent(copy);
    if (copy.defaultPrevented) e.preventDefault();
  }, true);
}

export function useMessageFrameKeys({ setActivePanel, setFocusedEmailIndex }) {
  useEffect(() => {
    const hooked = new WeakSet();
    let timer = null;
    // The page's window loses the focus to a frame of the page: a click into a message.
    const onBlur = () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        const frame = document.activeElement;
        if (!isMessageFrame(frame)) return;
        const card = frame.closest('[data-email-card]');
        if (card) {
          setActivePanel('timeline');
          setFocusedEmailIndex(Number(card.dataset.emailCard));
        }
        const doc = frame.contentDocument;
        if (isDesktopShell() || !doc || hooked.has(doc)) return;
        hooked.add(doc);
        passKeysOn(frame);
      }, 0);
    };
    window.addEventListener('blur', onBlur);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('blur', onBlur);
    };
  }, [setActivePanel, setFocusedEmailIndex]);
}
