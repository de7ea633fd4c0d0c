// What the page asks for at start, and the first screen drawn from it.
//
// The page asks as soon as its script runs, before React renders anything: the account list, the
// sender list kept from the last start of the account it started on, and qel's cached sender list
// of the default account. The first render waits a moment for the account list (and the kept list
// of the account chosen from it), so that it draws the sender list itself: one render, one paint,
// instead of a render of an empty window, a round trip and a render of the list. What qel answers
// next replaces a kept list, as it always did.
import * as ipc from '../ipc/client.js';
import { keptListToDraw } from './keptList.js';
import { KEYS, readKey } from './storage.js';
import { START_LIMIT, START_WINDOW } from '../hooks/mailboxState.js';

export const START = { window: START_WINDOW, limit: START_LIMIT };

// How long the first render waits for the account list: past it, the page renders its loading
// state and the answer is taken when it comes (a slow first start, a loaded machine).
export const FIRST_SCREEN_WAIT_MS = 500;

// The account whose list the page showed first at its last start: its kept list is asked for at
// once, beside the account list, when it is a real account.
export function startAccountHint() {
  const name = readKey(KEYS.startAccount);
  return name && !ipc.isDemoAccount(name) ? name : null;
}

// The account shown from a list of accounts: the one asked for, else qel's default, else the first.
export function chooseAccount(list, preferred = null) {
  return (preferred && list.find((a) => a.name === preferred)) || list.find((a) => a.default) || list[0] || null;
}

// The start's requests. Without a real account to start on (the demo account, a first start) the
// engine check's banner belongs to the first screen, so the check is asked for with them; on a real
// account it waits until the first list is on the screen. The account list goes first and alone: on a first start that run writes
// qel's first configuration, and runs started beside it would race it for that. The default
// account's sender list (asked without an account) follows it; its answer is taken when the
// account chosen is that default account, and dropped unseen for any other (the demo account's
// list comes from the page's sandbox).
export function askAtStart(sort) {
  const accounts = ipc.getAccounts();
  const after = accounts.then(() => {}, () => {});
  const hint = startAccountHint();
  return {
    accounts,
    cli: hint ? null : ipc.checkCli(),
    kept: { account: hint, promise: hint ? ipc.keptList(hint) : Promise.resolve(null) },
    senders: { sort, promise: after.then(() => ipc.getSenders({ folder: 'INBOX', scan: START_WINDOW, number: START_LIMIT, sort, offline: true, account: null })) },
  };
}

// The list to draw with the account list, before qel lists it again: the demo account's (from the
// sandbox), or the list kept from the account's last start (provisional). Null when there is none.
export async function startList(asked, choice, sort) {
  if (!choice) return null;
  if (ipc.isDemoAccount(choice)) {
    const list = await ipc.getSenders({ folder: 'INBOX', scan: START_WINDOW, number: START_LIMIT, sort, offline: true, account: choice });
    return Array.isArray(list) && list.length > 0 ? { list, selected: null, provisional: false } : null;
  }
  const kept = asked.kept;
  const record = await (kept.account === choice.name ? kept.promise : ipc.keptList(choice.name));
  const draw = keptListToDraw(record, { sort, ...START, mailbox: choice.email });
  return draw && { ...draw, provisional: true };
}

// The first screen: {accounts, choice, draw, cli} once the account list (with the list to draw
// with it, and the engine check when it was asked for) has answered within `waitMs`; null when it
// failed or took longer.
export function firstScreen(asked, sort, waitMs = FIRST_SCREEN_WAIT_MS) {
  const cli = asked.cli ? asked.cli.catch(() => null) : null;
  const screen = asked.accounts.then(async (accounts) => {
    const list = Array.isArray(accounts) ? accounts : [];
    const choice = chooseAccount(list);
    const [draw, engine] = await Promise.all([startList(asked, choice, sort), cli]);
    return { accounts: list, choice, draw, cli: engine };
  });
  const late = new Promise((resolve) => { setTimeout(() => resolve(null), waitMs); });
  return Promise.race([screen, late]).catch(() => null);
}
