// One folder sync runs at a time; later requests merge into a single waiting one.
// The waiting mode is the strongest asked for (initial > manual > periodic); the silent
// flag is always the latest request's.
export function mergeQueuedSync(queued, request) {
  const modes = [queued?.mode, request.mode];
  const mode = modes.includes('initial') ? 'initial' : modes.includes('manual') ? 'manual' : 'periodic';
  return { ...request, mode, silent: request.silent };
}
