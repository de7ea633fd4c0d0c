import { useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { whenPainted } from '../lib/paint.js';

// How many lists keep their cards built while another one shows.
export const KEPT_PAGES = 8;
const BACK = 'list-page-back';
// Each user of the hook holds one element more than it keeps lists: the list shown next always
// finds one that no list of the last frame used.
const NODES = KEPT_PAGES + 1;

// The elements that hold the lists' cards are made outside any render: when this module loads,
// and again after each user of the hook took its share, for the next one.
const makeNode = () => {
  const node = document.createElement('div');
  node.className = 'list-page';
  return node;
};
const spare = typeof document === 'undefined' ? [] : Array.from({ length: NODES }, makeNode);
const refill = () => {
  while (spare.length < NODES) spare.push(makeNode());
};

// The lists to hold once `key` is shown, given those of the last committed frame (most recent
// last; the one out longest is dropped first), each with its element: a new list takes one that no
// list of that frame held. Changes nothing.
function nextPages(committed, nodes, key) {
  const kept = committed.filter((p) => p.key !== key);
  const shown = committed.find((p) => p.key === key);
  const used = new Set(committed.map((p) => p.node));
  const page = shown ?? { key, node: nodes.find((n) => !used.has(n)), element: null, committed: false };
  return [...kept.slice(Math.max(0, kept.length - (KEPT_PAGES - 1))), page];
}

// The cards of the lists shown last, each list in an element of its own: the list shown has its
// element in the page, the others are kept out of it, built, so a switch back to one of them puts
// its element back instead of building its cards again (and taking down the others'). A list kept
// out of the page is not in the document: nothing finds its cards there, and React does not draw
// it again while it is out.
//
// `key` names the list shown. Returns whether its cards were built by an earlier frame, the ref of
// the element that holds the page's place in the list's box, and `draw(cards)`: the lists'
// elements (React portals, drawn beside it), with `cards` for the list shown. A render only reads
// what the last committed frame held; the frame that commits records what it drew.
export function useListPages(key) {
  const [nodes] = useState(() => (spare.length >= NODES ? spare.splice(0, NODES) : Array.from({ length: NODES }, makeNode)));
  const committed = useRef([]);
  const host = useRef(null);
  const pages = nextPages(committed.current, nodes, key);
  const page = pages.at(-1);
  const built = page.committed;
  let drawn = null;

  useLayoutEffect(refill, []);

  useLayoutEffect(() => {
    committed.current = pages.map((p) => (p === page ? { ...p, element: drawn, committed: true } : p));
    const el = host.current;
    if (!el) return;
    if (el.firstChild !== page.node || el.childNodes.length !== 1) {
      // A list put back lays out the cards in view in the frame that shows it, the rest in the next.
      if (page.committed) {
        const node = page.node;
        node.classList.add(BACK);
        whenPainted(() => node.classList.remove(BACK));
      }
      el.replaceChildren(page.node);
    }
  });

  const draw = (cards) => {
    drawn = cards;
    return pages.map((p) => createPortal(p === page ? cards : p.element, p.node, p.key));
  };
  return { built, host, draw };
}
