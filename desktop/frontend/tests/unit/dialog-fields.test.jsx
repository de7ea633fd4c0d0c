// A key typed into a dialog's field draws that field, not the dialog: every dialog draws its icons
// (lucide-react) again whenever it is drawn itself, so counting the icons' draws counts the dialog's.
import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { testPage } from './page.js';

const iconDraws = { count: 0 };
vi.mock('lucide-react', async (importOriginal) => {
  const icons = { ...(await importOriginal()) };
  for (const name of ['X', 'Send', 'Paperclip', 'Maximize2', 'Minimize2', 'Copy', 'Eye', 'EyeOff']) {
    icons[name] = function Icon() {
      iconDraws.count += 1;
      return <i data-icon={name} />;
    };
  }
  return icons;
});

const { default: AccountWizard } = await import('../../src/components/AccountWizard.jsx');
const { default: NewMessageDialog } = await import('../../src/components/NewMessageDialog.jsx');
const { default: ForwardDialog } = await import('../../src/components/ForwardDialog.jsx');
const { default: Composer } = await import('../../src/components/Composer.jsx');
const { createReplyDraft } = await import('../../src/lib/replyDraft.js');
const { loadComposeDraft, loadForwardDraft } = await import('../../src/lib/drafts.js');

const page = testPage();
beforeEach(() => {
  localStorage.clear();
  vi.useRealTimers();
});

// Types `text` one key at a time into a React field as the browser does: the value, then an input event.
function typeInto(field, text) {
  const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  for (let i = 1; i <= text.length; i += 1) {
    act(() => {
      Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, field.value + text[i - 1]);
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
  }
}
function clear(field) {
  act(() => {
    Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), 'value').set.call(field, '');
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
const q = (selector) => document.querySelector(`[role=dialog] ${selector}`);
const button = (label) => [...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent.includes(label));
const accounts = [{ name: 'work', email: 'me@work.example' }];
const email = { uid: 4, folder: 'INBOX', subject: 'Plans', timestamp: 1, sender: 'Ann', sender_email: 'ann@x.example' };
const replyTo = () => {
  const mb = { selectedSender: { sender: 'Ann', sender_email: 'ann@x.example', emails: [email] }, activeAccount: accounts[0] };
  const reply = { draft: createReplyDraft(), initialReplyTo: 'ann@x.example', initialReplyCc: '', replyAllDefault: false, activeReplyMode: 'reply',
    sendingReply: false, handleCloseReply: () => {}, handleSendReply: () => {}, handleComposerModeChange: () => {}, handleDiscardReply: () => {} };
  return <div role="dialog"><Composer mb={mb} reply={reply} target={email} timeline={[email]} /></div>;
};

describe('a key typed into a dialog', () => {
  it.each([
    ['new message: To', () => <NewMessageDialog open accounts={accounts} activeAccount={null} onClose={() => {}} onSent={() => {}} />,
      '[data-testid=compose-to]', 'kim@kr.example'],
    ['new message: body', () => <NewMessageDialog open accounts={accounts} activeAccount={null} onClose={() => {}} onSent={() => {}} />,
      '[data-testid=compose-body]', 'See you at ten'],
    ['forward: note', () => <ForwardDialog email={email} sender={null} account="work" onClose={() => {}} onForwarded={() => {}} />,
      'textarea', 'FYI below'],
    ['reply: To', replyTo, 'input[title="Recipient email(s)"]', ', bo@x.example'],
    ['wizard: password', () => <AccountWizard open accounts={accounts} onboarding={false} onClose={() => {}} onAdded={() => {}} />,
      '[data-testid=wizard-password]', 'secret'],
  ])('%s draws the field alone', (_, dialog, selector, text) => {
    page.show(dialog());
    const field = q(selector);
    const start = field.value;
    typeInto(field, text.slice(0, 1));
    // (The first key may change what the dialog shows: a Discard button, a draft label.)
    const before = iconDraws.count;
    typeInto(field, text.slice(1));
    expect([field.value, iconDraws.count - before]).toEqual([start + text, 0]);
  });

  it('the wizard draws itself only for what the address changes: the provider and the name it suggests', () => {
    page.show(<AccountWizard open accounts={accounts} onboarding={false} onClose={() => {}} onAdded={() => {}} />);
    const address = q('[data-testid=wizard-email]');
    const name = q('input[placeholder="e.g. personal, work"]');
    const before = iconDraws.count;
    typeInto(address, 'ann');
    expect([name.value, iconDraws.count - before]).toEqual(['account', 0]);
    typeInto(address, '@gmail.com');
    expect([q('.badge').textContent, name.value]).toEqual(['Gmail', 'personal']);
    // A name typed by the user is not replaced by a suggestion any more.
    clear(name);
    typeInto(name, 'My-Home!');
    expect(name.value).toBe('my-home');
    typeInto(address, '.uk');
    expect(name.value).toBe('my-home');
    // A port is kept as typed, and one that is not a number is refused with a word, not cut to
    // its digits.
    act(() => button('Advanced Server Settings').click());
    const port = q('input[placeholder="993"]');
    typeInto(port, '99x3');
    expect(port.value).toBe('99x3');
    expect(q('[data-port-problem=imap_port]').textContent).toBe('The IMAP port must be a number from 1 to 65535.');
    clear(port);
    typeInto(port, '993');
    expect(q('[data-port-problem=imap_port]')).toBeNull();
  });
});

describe('the new message\'s draft', () => {
  it('is kept after the last key and on a close right after it, loaded again without being saved over, and gone when emptied', async () => {
    vi.useFakeTimers();
    const dialog = (open) => <NewMessageDialog open={open} accounts={accounts} activeAccount={null} onClose={() => {}} onSent={() => {}} />;
    page.show(dialog(true));
    typeInto(q('[data-testid=compose-subject]'), 'Lunch');
    expect(q('.pill[title="Autosaving draft..."]')).not.toBeNull();
    act(() => vi.advanceTimersByTime(300));
    expect(loadComposeDraft('work')).toMatchObject({ subject: 'Lunch', to: '', body: '' });
    expect(button('Draft saved') ?? q('[title^="New Message Draft saved"]')).not.toBeNull();

    // Opened in a new window (the dialog drawn anew, as after a restart) and closed at once: the
    // draft is back as it was, and opening it deletes or rewrites nothing.
    page.show(<div />);
    page.show(dialog(true));
    expect(q('[data-testid=compose-subject]').value).toBe('Lunch');
    expect(q('[title^="New Message Draft saved"]')).not.toBeNull();
    page.show(<div />);
    expect(loadComposeDraft('work')).toMatchObject({ subject: 'Lunch' });

    page.show(dialog(true));
    clear(q('[data-testid=compose-subject]'));
    expect(loadComposeDraft('work')).toBeNull();

    // Keys typed right before the dialog closes are in the draft it keeps.
    typeInto(q('[data-testid=compose-body]'), 'See you');
    page.show(dialog(false));
    expect(loadComposeDraft('work')).toMatchObject({ body: 'See you' });
  });
});

describe('a window closed right after the last key', () => {
  it.each([
    ['new message', () => <NewMessageDialog open accounts={accounts} activeAccount={accounts[0]} onClose={() => {}} onSent={() => {}} />,
      '[data-testid=compose-body]', () => loadComposeDraft('work')?.body],
    ['forward', () => <ForwardDialog email={email} sender={null} account="work" onClose={() => {}} onForwarded={() => {}} />,
      'textarea', () => loadForwardDraft('work', 'INBOX', 4)?.note],
  ])('keeps what was typed into the %s in its draft, and it is there when the dialog opens again', (_, dialog, field, kept) => {
    vi.useFakeTimers();
    page.show(dialog());
    typeInto(q(field), 'Typed then closed');
    expect(kept() ?? '').not.toBe('Typed then closed');
    // the window's close: the shell tells the page before it goes
    act(() => { window.dispatchEvent(new Event('nuvra:before-close')); });
    expect(kept()).toBe('Typed then closed');
    page.show(<div />);
    page.show(dialog());
    expect(q(field).value).toBe('Typed then closed');
  });
});
