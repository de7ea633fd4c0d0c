import { useLayoutEffect, useRef } from 'react';
import { createPortal } from 'react-dom';
import { whenPainted } from '../lib/paint.js';

// How many lists keep their cards built while another one shows.
export const KEPT_PAGES = 8;
const BACK = 'list-page-back';

// The cards of the lists shown last, each list in an element of its own: the list shown has its
// element in the page, the others are kept out of it, built, so a switch back to one of them puts
// its element back instead of building its cards again (and taking down the others'). A list kept
// out of the page is not in the document: nothing finds its cards there, and React does not draw
// it again while it is out.
//
// `key` names the list shown. Returns whether its cards were built by an earlier frame, the ref of
// the element that holds the page's place in the list's box, and `draw(cards)`: the lists'
// elements (React portals, drawn beside it), with `cards` for the list shown.
export function useListPages(key) {
  const pages = useRef(new Map());
  const host = useRef(null);
  const map = pages.current;
  let page = map.get(key);
  if (!page) {
    page = { node: document.createElement('div'), element: null, committed: false };
    page.node.className = 'list-page';
  }
  // Most recent last: the one longest out is dropped first.
  map.delete(key);
  map.set(key, page);
  for (const k of map.keys()) {
    if (map.size <= KEPT_PAGES) break;
    if (k !== key) map.delete(k);
  }
  const built = page.committed;

  useLayoutEffect(() => {
    const el = host.current;
    const shown = pages.current.get(key);
    if (!el || !shown) return;
    if (el.firstChild !== shown.node || el.childNodes.length !== 1) {
      // A list put back lays out the cards in view in the frame that shows it, the rest in the next.
      if (shown.committed) {
        const node = shown.node;
        node.classList.add(BACK);
        whenPainted(() => node.classList.remove(BACK));
      }
      el.replaceChildren(shown.node);
    }
    shown.committed = true;
  });

  const draw = (cards) => {
    page.element = cards;
    return [...map].map(([k, p]) => createPortal(p.element, p.node, k));
  };
  return { built, host, draw };
}
