// Saves that wait for a pause in typing (the drafts) are made at once when the window closes: the
// desktop shell dispatches "nuvra:before-close" on the page and closes the window once the page has
// handled it (see desktop/src/gui/window.cpp), so nothing typed just before a close is lost.
const waiting = new Set();

// Registers `saveNow`, which makes the waiting save now (and does nothing when none waits); gives
// back the function that takes it away again.
export function saveAtClose(saveNow) {
  waiting.add(saveNow);
  return () => waiting.delete(saveNow);
}

// Makes every waiting save, each whatever another one throws.
export function saveAllNow() {
  for (const saveNow of [...waiting]) {
    try {
      saveNow();
    } catch (e) {
      console.error('A draft could not be saved at the close:', e);
    }
  }
}

if (typeof window !== 'undefined') window.addEventListener('nuvra:before-close', saveAllNow);
