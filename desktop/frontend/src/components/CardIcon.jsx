// The icons repeated on every card of a list or a conversation (a card's pin, a message's
// actions), drawn by the style sheet: an SVG tree per icon and card took longer to build than the
// rest of the card, and a list or a conversation builds dozens of them in the click that shows it.
// The shapes are lucide's own, the same as the icons drawn elsewhere as SVG.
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

const attr = (v) => String(v).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

// The icon as an image for a mask: lucide's stroke (2 of 24 units, round ends and joins), filled
// when asked; the mask takes the text's colour.
export function iconImage({ node }, filled = false) {
  const shapes = node.map(([tag, attrs]) => `<${tag}${Object.entries(attrs).filter(([k]) => k !== 'key')
    .map(([k, v]) => ` ${k}="${attr(v)}"`).join('')}/>`).join('');
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="${filled ? '#000' : 'none'}" stroke="#000" `
    + `stroke-width="2" stroke-linecap="round" stroke-linejoin="round">${shapes}</svg>`;
  return `url("data:image/svg+xml,${encodeURIComponent(svg)}")`;
}

export const cardIconRules = () => Object.entries(ICONS)
  .map(([name, [shape, filled]]) => `.card-icon.ci-${name} { --card-icon: ${iconImage(shape, filled)}; }`).join('\n');

if (typeof document !== 'undefined' && !document.getElementById('card-icons')) {
  const style = document.createElement('style');
  style.id = 'card-icons';
  style.textContent = cardIconRules();
  document.head.appendChild(style);
}

// 14 pixels square, 12 when `small`.
export default function CardIcon({ name, small = false }) {
  return <span className={`card-icon ci-${name}${small ? ' small' : ''}`} aria-hidden="true" />;
}
