import { useState } from 'react';
import { Copy } from 'lucide-react';

// A terminal command the user is asked to run: selectable whole, and copied by its button.
export default function CopyCommand({ command, testId }) {
  const [copied, setCopied] = useState(false);
  const copy = () => navigator.clipboard?.writeText(command).then(() => {
    setCopied(true);
    setTimeout(() => setCopied(false), 2000);
  }, (e) => console.error('Failed to copy the command:', e));
  return (
    <span className="copy-cmd">
      <code className="copy-cmd-text" data-testid={testId}>{command}</code>
      <button type="button" className="btn btn-xs" title="Copy command" onClick={copy}><Copy size={12} /> {copied ? 'Copied' : 'Copy'}</button>
    </span>
  );
}

// The command that gives qel an account's new password (read from the terminal's next line).
export function passwordCommand(accountName) {
  const name = String(accountName ?? '');
  const word = /^[A-Za-z0-9_.@-]+$/.test(name) ? name : `'${name.replace(/'/g, "'\\''")}'`;
  return `qel account edit ${word} --password-stdin`;
}
