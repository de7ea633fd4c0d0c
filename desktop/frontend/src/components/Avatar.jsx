import { avatarIndex, initials } from '../lib/senders.js';

// A sender's initials on one of eight colours, picked from the name and address. The colour and the
// size are classes of the style sheet, not inline styles: a list draws dozens of avatars at once,
// and a style written on each element is parsed for each one. `size` is 32, 42 or 44.
export default function Avatar({ name, email, size = 32 }) {
  return (
    <div className={`avatar avatar-${size} avatar-c${avatarIndex(name, email)}`} aria-hidden="true">
      {initials(name || email)}
    </div>
  );
}
