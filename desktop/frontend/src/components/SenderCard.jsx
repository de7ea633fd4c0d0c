import { memo, useEffect, useRef } from 'react';
import Avatar from './Avatar.jsx';
import './CardIcon.jsx';
import { formatFullDate, formatListTime } from '../lib/format.js';
import { isNewsletterSender } from '../lib/senders.js';
import { whenPainted } from '../lib/paint.js';

// A card re-renders only when its own props change (`onSelect` and `onTogglePin` take the sender and
// are the same functions for every card), so a click or a closing menu redraws the cards it
// changes, not the whole list.
function SenderCard({ sender: s, density, pinned, selected, focused, tabbable, index, hasDraft, onSelect, onTogglePin }) {
  const ref = useRef(null);
  const name = s.sender || s.sender_email;
  const time = s.latest_timestamp ? formatListTime(s.latest_timestamp, { withTime: false }) : s.latest_date || '';
  const subject = s.latest_subject || '(No subject)';
  const unread = Number(s.unread_count) > 0;

  // The card the keyboard is on is kept in view, once the frame that shows it is painted:
  // scrolling at once would lay out the whole window inside the key press or the click (a switch
  // back to a list with a focused card).
  useEffect(() => {
    if (!focused) return undefined;
    return whenPainted(() => ref.current?.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' }));
  }, [focused]);

  const pinBtn = (
    <button className={`pin-btn${pinned ? ' pinned' : ''}`} data-pin-button="true" data-icon="pin" tabIndex={tabbable ? 0 : -1}
      title={pinned ? 'Unpin sender (P)' : 'Pin sender to top (P)'} aria-label={pinned ? 'Unpin sender' : 'Pin sender'}
      onClick={(e) => { e.stopPropagation(); onTogglePin(s); }} />
  );
  const badges = (
    <>
      {isNewsletterSender(s) && <span className="muted list-mark" title="Newsletter / Mailing List" data-icon="newspaper" />}
      {hasDraft && <span className="badge badge-draft" title="Has unsent reply draft">Draft</span>}
      {unread && <span className="badge badge-unread">{s.unread_count}</span>}
    </>
  );
  const common = {
    ref,
    role: 'button',
    tabIndex: tabbable ? 0 : -1,
    'data-sender-card': index,
    'data-testid': 'sender-card',
    className: `sender-card density-${density}${selected ? ' selected' : ''}${focused ? ' kbd-focused' : ''}${unread ? ' unread' : ''}`,
    onClick: () => onSelect(s),
  };

  if (density === 'compact') {
    return (
      <div {...common} title={`${pinned ? '[Pinned] ' : ''}${name} — ${subject}`}>
        <span className={`dot${unread ? ' on' : ''}`} />
        <span className="sc-name" dir="auto">{name}</span>
        <span className="sc-subject muted" dir="auto">{subject}</span>
        {badges}
        <span className="sc-time muted" title={formatFullDate(s.latest_timestamp)}>{time}</span>
        {pinBtn}
      </div>
    );
  }
  const size = density === 'spacious' ? 42 : 32;
  const count = Number(s.email_count) || 0;
  return (
    <div {...common}>
      <Avatar name={name} email={s.sender_email} size={size} />
      <div className="sc-body">
        <div className="sc-row">
          <span className="sc-name" dir="auto">{name}</span>
          {density === 'spacious' && s.organization && <span className="badge badge-org">{s.organization}</span>}
          <span className="sc-time muted" title={formatFullDate(s.latest_timestamp)}>{time}</span>
          {pinBtn}
        </div>
        <div className="sc-row">
          <span className="sc-subject muted" dir="auto">{subject}</span>
          {badges}
          <span className="muted small sc-count">{density === 'spacious' ? `${count} ${count === 1 ? 'msg' : 'msgs'}` : count}</span>
        </div>
      </div>
    </div>
  );
}

export default memo(SenderCard);
