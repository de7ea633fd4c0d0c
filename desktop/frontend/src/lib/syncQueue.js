// One folder sync runs at a time; later requests merge into a single waiting one.
// The waiting mode is the strongest asked for (deeper > initial > manual > periodic); the silent
// flag is always the latest request's. A deeper sync (the `number` newest messages for "Load
// older conversations", listed for `limit` senders) covers every other kind, but only for the
// account and folder it was asked for: for another one it counts as a first sync.
export function mergeQueuedSync(queued, request) {
  const sameTarget = !!queued && queued.account === request.account && queued.folder === request.folder;
  const deeper = [request, sameTarget ? queued : null].filter((r) => r?.mode === 'deeper');
  if (deeper.length > 0) {
    return { ...request, mode: 'deeper', silent: request.silent,
      number: Math.max(...deeper.map((r) => r.number)), limit: Math.max(...deeper.map((r) => r.limit)) };
  }
  const modes = [queued?.mode === 'deeper' ? 'initial' : queued?.mode, request.mode];
  const mode = modes.includes('initial') ? 'initial' : modes.includes('manual') ? 'manual' : 'periodic';
  return { ...request, mode, silent: request.silent };
}
