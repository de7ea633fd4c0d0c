// The icons repeated on every card of a list or a conversation (a card's pin, a message's
// actions). Each is lucide's own SVG, built once and copied into every card that shows it: built by
// React, an SVG tree per icon and card took longer than the rest of the card, and a list or a
// conversation builds dozens of them in the click that shows it.
import { __iconData as pin } from 'lucide-react/icons/pin';
import { __iconData as cornerUpLeft } from 'lucide-react/icons/corner-up-left';
import { __iconData as replyAll } from 'lucide-react/icons/reply-all';
import { __iconData as forward } from 'lucide-react/icons/forward';
import { __iconData as star } from 'lucide-react/icons/star';
import { __iconData as mail } from 'lucide-react/icons/mail';
import { __iconData as mailOpen } from 'lucide-react/icons/mail-open';
import { __iconData as quote } from 'lucide-react/icons/quote';
import { __iconData as trash } from 'lucide-react/icons/trash';

// Name: [shape, filled].
const ICONS = {
  pin: [pin, false], reply: [cornerUpLeft, false], 'reply-all': [replyAll, false], forward: [forward, false],
  star: [star, false], 'star-filled': [star, true], mail: [mail, false], 'mail-open': [mailOpen, false],
  quote: [quote, false], trash: [trash, false],
};

const SVG = 'http://www.w3.org/2000/svg';
const built = new Map();

// The icon as lucide draws it at `size` pixels: its stroke (2 of 24 units, round ends and joins)
// in the text's colour, filled with it when asked.
export function iconElement(name, size) {
  const key = `${name}:${size}`;
  let svg = built.get(key);
  if (!svg) {
    const [{ name: shape, node }, filled] = ICONS[name];
    svg = document.createElementNS(SVG, 'svg');
    for (const [k, v] of Object.entries({ xmlns: SVG, width: size, height: size, viewBox: '0 0 24 24', fill: filled ? 'currentColor' : 'none',
      stroke: 'currentColor', 'stroke-width': 2, 'stroke-linecap': 'round', 'stroke-linejoin': 'round',
      class: `lucide lucide-${shape}`, 'aria-hidden': 'true' })) svg.setAttribute(k, String(v));
    for (const [tag, attrs] of node) {
      const child = document.createElementNS(SVG, tag);
      for (const [k, v] of Object.entries(attrs)) if (k !== 'key') child.setAttribute(k, String(v));
      svg.appendChild(child);
    }
    built.set(key, svg);
  }
  return svg.cloneNode(true);
}

// A ref for the button that shows the icon `name` at `size` pixels, and nothing else: the icon
// goes straight into the button, with no element of its own around it. One function per icon and
// size, so React puts the icon in again only when the button shows another.
const refs = new Map();
export function iconRef(name, size = 14) {
  const key = `${name}:${size}`;
  let put = refs.get(key);
  if (!put) {
    put = (el) => { el?.replaceChildren(iconElement(name, size)); };
    refs.set(key, put);
  }
  return put;
}
