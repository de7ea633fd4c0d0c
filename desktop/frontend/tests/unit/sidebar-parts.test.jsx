import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it, vi } from 'vitest';
import { testPage } from './page.js';
import { initialMailboxState, mailboxReducer, searchPage } from '../../src/hooks/mailboxState.js';
import { removedDraftsText, sentOutcome } from '../../src/ipc/client.js';
import * as ipc from '../../src/ipc/client.js';
import PasswordChange from '../../src/components/PasswordChange.jsx';
import SearchFooter from '../../src/components/SearchFooter.jsx';
import { ICON_NAMES, iconRules, iconSvg } from '../../src/components/CardIcon.jsx';
import SenderCard from '../../src/components/SenderCard.jsx';
import Dropdown from '../../src/components/Dropdown.jsx';
import { useKeyboardNav } from '../../src/hooks/useKeyboardNav.js';
import { Pin, Star } from 'lucide-react';

const page = testPage();
const { show } = page;
const button = (text) => [...page.host.querySelectorAll('button')].find((b) => b.textContent.includes(text));
const type = (input, value) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
};

describe('server search that shows how much it left out', () => {
  const hit = (uid) => ({ uid, timestamp: uid, subject: `s${uid}`, sender: 'A <a@x.example>', sender_email: 'a@x.example' });

  it.each([
    [51, 50, 50, true], // one more than asked for: the server has more
    [50, 50, 50, false],
    [3, 50, 3, false],
    [0, 50, 0, false],
  ])('%i hits for a page of %i: %i shown, more %s', (n, limit, shown, more) => {
    const page = searchPage(Array.from({ length: n }, (_, i) => hit(i + 1)), limit);
    expect([page.hits.length, page.more]).toEqual([shown, more]);
  });

  it('leaves out the oldest hit, whatever order qel gave them in', () => {
    expect(searchPage([hit(5), hit(1), hit(9)], 2).hits.map((h) => h.uid)).toEqual([9, 5]);
    expect(searchPage(null, 50)).toEqual({ hits: [], more: false });
  });

  it('keeps what the search showed until the search text changes', () => {
    const work = { name: 'work', email: 'me@work.example', default: true };
    let st = [{ type: 'accountsLoaded', accounts: [work], account: work, pins: new Set() }, { type: 'searchChanged', text: 'roadmap' },
      { type: 'serverSearchDone', account: 'work', folder: 'INBOX', query: 'roadmap', senders: [], shown: 50, limit: 50, more: true }]
      .reduce(mailboxReducer, initialMailboxState({ sort: 'unread', density: 'comfortable', streamFilter: 'all', pins: new Set() }));
    expect([st.serverSearchShown, st.serverSearchLimit, st.serverSearchMore]).toEqual([50, 50, true]);
    // An answer for another folder than the one shown now changes nothing.
    const other = mailboxReducer(st, { type: 'serverSearchDone', account: 'work', folder: 'Archive', query: 'roadmap', senders: [],
      shown: 3, limit: 50, more: false });
    expect(other.serverSearchShown).toBe(50);
    st = mailboxReducer(st, { type: 'searchChanged', text: 'invoice' });
    expect([st.serverSearchShown, st.serverSearchLimit, st.serverSearchMore]).toEqual([0, 0, false]);
  });

  it('says how many matches it shows and offers more only when the server has more', () => {
    const onSearch = vi.fn();
    show(<SearchFooter query="roadmap" done={false} shown={0} more={false} searching={false} disabled={false} onSearch={onSearch} />);
    act(() => button('Search mail server for "roadmap"').click());
    expect(onSearch).toHaveBeenLastCalledWith('roadmap', false);

    show(<SearchFooter query="roadmap" done shown={50} more searching={false} disabled={false} onSearch={onSearch} />);
    expect(page.host.textContent).toContain('Showing the newest 50 matches from the mail server; it has more.');
    act(() => button('Load more matches').click());
    expect(onSearch).toHaveBeenLastCalledWith('roadmap', true);

    // Busy, it keeps the focus (a disabled button would drop it to the page) and asks for nothing.
    show(<SearchFooter query="roadmap" done shown={50} more searching disabled={false} onSearch={onSearch} />);
    const busy = button('Loading more matches...');
    busy.focus();
    act(() => busy.click());
    expect([busy.getAttribute('aria-disabled'), document.activeElement, onSearch.mock.calls.length]).toEqual(['true', busy, 2]);

    show(<SearchFooter query="roadmap" done shown={1} more={false} searching={false} disabled={false} onSearch={onSearch} />);
    expect(page.host.textContent).toBe('1 match from the mail server, all shown.');
    expect(button('Load more')).toBeUndefined();
  });
});

describe('a draft qel kept when sending failed', () => {
  it('reads the removed drafts from the reply and says what was removed', () => {
    expect(sentOutcome('Reply sent')).toEqual({ message: 'Reply sent', warning: '', removedDrafts: [] });
    expect(sentOutcome({ message: 'ok', removed_drafts: ['draft_re_roadmap.toml'] }))
      .toEqual({ message: 'ok', warning: '', removedDrafts: ['draft_re_roadmap.toml'] });
    expect(removedDraftsText([])).toBe(null);
    expect(removedDraftsText(['draft_re_roadmap.toml'])).toContain('(draft_re_roadmap.toml)');
    expect(removedDraftsText(['a.toml', 'b.toml'])).toMatch(/^Removed the 2 drafts .*\(a\.toml, b\.toml\)/);
  });
});

describe('the new password beside a refused login', () => {
  it('hands the password to qel, says why it was refused, and reports it stored', async () => {
    const store = vi.spyOn(ipc, 'setAccountPassword')
      .mockResolvedValueOnce({ success: false, message: 'Error: Pre-flight verification failed for updated settings.' })
      .mockResolvedValueOnce({ success: true, message: 'Password of "work" updated', status: 'updated' });
    const onStored = vi.fn();
    show(<PasswordChange accountName="work" onStored={onStored} />);
    const field = page.host.querySelector('[data-testid=new-password]');
    expect(field.type).toBe('password');
    expect(button('Save and sync').disabled).toBe(true); // nothing typed yet
    act(() => type(field, 'wrong'));
    await act(async () => button('Save and sync').click());
    expect(page.host.querySelector('[data-testid=password-error]').textContent).toBe('Error: Pre-flight verification failed for updated settings.');
    expect(onStored).not.toHaveBeenCalled();
    act(() => type(field, 'right one'));
    await act(async () => button('Save and sync').click());
    expect(store.mock.calls).toEqual([['work', 'wrong'], ['work', 'right one']]);
    expect(onStored).toHaveBeenCalledWith('work');
    expect(field.value).toBe('');
    expect(page.host.querySelector('[data-testid=password-error]')).toBe(null);
  });
});

describe('the icons of every card', () => {
  // The same SVG as lucide's own component draws: each element's name and attributes.
  const shape = (svg) => [svg, ...svg.children].map((e) => [e.tagName.toLowerCase(), Object.fromEntries([...e.attributes].map((a) => [a.name, a.value]))]);
  const lucide = (element) => {
    const host = document.createElement('div');
    const root = createRoot(host);
    act(() => root.render(element));
    const drawn = shape(host.querySelector('svg'));
    act(() => root.unmount());
    return drawn;
  };
  const parsed = (markup) => new DOMParser().parseFromString(markup, 'image/svg+xml').documentElement;

  it.each([
    ['pin', 12, <Pin size={12} aria-hidden="true" />],
    ['star', 14, <Star size={14} aria-hidden="true" />],
    ['star-filled', 14, <Star size={14} fill="currentColor" aria-hidden="true" />],
  ])('%s is lucide\'s icon', (name, size, element) => {
    expect(shape(parsed(iconSvg(name, size)))).toEqual(lucide(element));
  });

  it('has a style rule for every icon, which paints that icon', () => {
    expect(document.querySelector('style[data-card-icons]').textContent).toBe(iconRules());
    const rules = iconRules().split('\n');
    for (const name of ICON_NAMES) {
      const rule = rules.find((r) => r.startsWith(`[data-icon="${name}"]`));
      const url = decodeURIComponent(rule.match(/url\("data:image\/svg\+xml,(.*)"\)/)[1]);
      expect(shape(parsed(url))).toEqual(shape(parsed(iconSvg(name))));
    }
  });

  it('puts no element in a card for its icons', () => {
    show(<SenderCard sender={{ sender: 'Alice', sender_email: 'alice@x.example', latest_subject: 'Plans', latest_timestamp: 1765000000,
      unread_count: 0, email_count: 2, newsletter_count: 2 }} density="comfortable" pinned selected={false} focused={false} tabbable index={0} hasDraft={false}
    onSelect={() => {}} onTogglePin={() => {}} />);
    expect(page.host.querySelector('[data-pin-button]').dataset.icon).toBe('pin');
    expect(page.host.querySelector('[title="Newsletter / Mailing List"]').dataset.icon).toBe('newspaper');
    expect(page.host.querySelectorAll('[data-testid=sender-card] svg')).toHaveLength(0);
  });
});

describe('a menu that stays closed', () => {
  // Closed, it is not drawn again with its trigger: what it was given meanwhile must still be what
  // it opens with.
  it('opens with the entries and handlers it was given last', () => {
    const ref = { current: null };
    const chosen = [];
    const menu = (open, entries, tag) => show(<div ref={(el) => { ref.current = el; }}>
      <Dropdown open={open} header="Folders" entries={entries} selected="INBOX" anchorRef={ref}
        onChoose={(v) => chosen.push(`${tag}:${v}`)} onClose={() => {}} />
    </div>);
    menu(false, [{ value: 'INBOX', label: 'Inbox' }], 'old');
    menu(false, [{ value: 'INBOX', label: 'Inbox' }, { value: 'Archive', label: 'Archive' }], 'new');
    expect(page.host.querySelector('[role=menu]')).toBeNull();
    menu(true, [{ value: 'INBOX', label: 'Inbox' }, { value: 'Archive', label: 'Archive' }], 'new');
    const items = [...page.host.querySelectorAll('[role=menuitem]')];
    expect(items.map((i) => i.textContent)).toEqual(['Inbox', 'Archive']);
    act(() => items[1].click());
    expect(chosen).toEqual(['new:Archive']);
  });
});

describe('the sender focus across a switch of list', () => {
  const list = (name, n) => Array.from({ length: n }, (_, i) => ({ sender: `${name} ${i}`, sender_email: `${name}${i}@x.example` }));
  function Nav({ senders, selected, seen, listId = '' }) {
    const nav = useKeyboardNav({ enabled: false, senders, listId, selectedSender: selected, selectSender: () => {}, timeline: [], hasMore: false,
      scanDeeper: () => {}, actions: {} });
    seen.push(senders[nav.focusedSenderIndex]?.sender ?? null);
    return null;
  }

  it('draws the focus on the card it lands on from the first render of the list switched to', () => {
    const inbox = list('inbox', 5);
    const archive = list('archive', 2);
    const seen = [];
    show(<Nav senders={inbox} selected={inbox[3]} seen={seen} />);
    expect(seen.at(-1)).toBe('inbox 3');
    // Another list with its own selection, then back: no render shows the old index in the new list.
    for (const [senders, selected] of [[archive, archive[1]], [inbox, inbox[3]]]) {
      seen.length = 0;
      show(<Nav senders={senders} selected={selected} seen={seen} />);
      expect(new Set(seen)).toEqual(new Set([selected.sender]));
    }
    // The same list again (a reload) without the focused sender: the focus stays on its row.
    seen.length = 0;
    show(<Nav senders={inbox.filter((_, i) => i !== 3)} selected={null} seen={seen} />);
    expect(new Set(seen)).toEqual(new Set(['inbox 4']));
  });

  it('carries no focus into a search\'s matches: Enter then opens the selection or the first match, not the last', () => {
    const inbox = list('inbox', 50);
    const matches = [...list('match', 4), inbox[10]];
    const seen = [];
    // The focus at the foot of the list, on its last sender.
    show(<Nav senders={inbox} selected={inbox[49]} seen={seen} />);
    for (const [selected, focused] of [[inbox[49], null], [inbox[10], 'inbox 10']]) {
      show(<Nav senders={inbox} selected={selected} seen={seen} />);
      seen.length = 0;
      show(<Nav senders={matches} selected={selected} listId="plans" seen={seen} />);
      expect(seen.at(-1)).toBe(focused);
      show(<Nav senders={inbox} selected={selected} seen={seen} />);
    }
  });
});
