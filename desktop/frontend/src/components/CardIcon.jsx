// The icons repeated on every card of a list or a conversation (a card's pin and newsletter mark,
// a message's actions). Each is lucide's own drawing, made once into a style rule that paints it
// in the text's colour: a button names its icon (`data-icon`) and holds no element for it, so a
// list or a conversation builds, styles and lays out no SVG for the dozens of icons it shows in
// the click that shows it.
import { __iconData as pin } from 'lucide-react/icons/pin';
import { __iconData as cornerUpLeft } from 'lucide-react/icons/corner-up-left';
import { __iconData as replyAll } from 'lucide-react/icons/reply-all';
import { __iconData as forward } from 'lucide-react/icons/forward';
import { __iconData as star } from 'lucide-react/icons/star';
import { __iconData as mail } from 'lucide-react/icons/mail';
import { __iconData as mailOpen } from 'lucide-react/icons/mail-open';
import { __iconData as quote } from 'lucide-react/icons/quote';
import { __iconData as trash } from 'lucide-react/icons/trash';
import { __iconData as newspaper } from 'lucide-react/icons/newspaper';

// Name: [shape, filled].
const ICONS = {
  pin: [pin, false], reply: [cornerUpLeft, false], 'reply-all': [replyAll, false], forward: [forward, false],
  star: [star, false], 'star-filled': [star, true], mail: [mail, false], 'mail-open': [mailOpen, false],
  quote: [quote, false], trash: [trash, false], newspaper: [newspaper, false],
};

const SVG = 'http://www.w3.org/2000/svg';
const escapeAttr = (v) => String(v).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

// The icon as lucide draws it at `size` pixels (its stroke 2 of 24 units, round ends and joins, in
// the text's colour, filled with it when asked), as SVG markup.
export function iconSvg(name, size = 24) {
  const [{ name: shape, node }, filled] = ICONS[name];
  const attrs = (o) => Object.entries(o).filter(([k]) => k !== 'key').map(([k, v]) => ` ${k}="${escapeAttr(v)}"`).join('');
  return `<svg${attrs({ xmlns: SVG, width: size, height: size, viewBox: '0 0 24 24', fill: filled ? 'currentColor' : 'none',
    stroke: 'currentColor', 'stroke-width': 2, 'stroke-linecap': 'round', 'stroke-linejoin': 'round', class: `lucide lucide-${shape}`,
    'aria-hidden': 'true' })}>${node.map(([tag, a]) => `<${tag}${attrs(a)}/>`).join('')}</svg>`;
}

// The style rules: each icon is the mask of its button's `::before`, painted in the text's colour.
export function iconRules() {
  const url = (name) => `url("data:image/svg+xml,${encodeURIComponent(iconSvg(name))}")`;
  return [
    '[data-icon]::before { content: ""; display: block; flex: none; width: var(--icon-size, 14px); height: var(--icon-size, 14px);'
      + ' background-color: currentColor; -webkit-mask: var(--icon) center / contain no-repeat; mask: var(--icon) center / contain no-repeat; }',
    ...Object.keys(ICONS).map((name) => `[data-icon="${name}"] { --icon: ${url(name)}; }`),
  ].join('\n');
}

if (typeof document !== 'undefined') {
  const style = document.createElement('style');
  style.dataset.cardIcons = '';
  style.textContent = iconRules();
  document.head.append(style);
}

export const ICON_NAMES = Object.keys(ICONS);
