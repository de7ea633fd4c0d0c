import { avatarIndex, initials } from '../lib/senders.js';

const GRADIENTS = [
  'linear-gradient(135deg,#6366f1,#8b5cf6)', 'linear-gradient(135deg,#06b6d4,#3b82f6)',
  'linear-gradient(135deg,#10b981,#059669)', 'linear-gradient(135deg,#f59e0b,#ef4444)',
  'linear-gradient(135deg,#ec4899,#f43f5e)', 'linear-gradient(135deg,#14b8a6,#0ea5e9)',
  'linear-gradient(135deg,#a855f7,#ec4899)', 'linear-gradient(135deg,#64748b,#334155)',
];

export default function Avatar({ name, email, size = 32 }) {
  return (
    <div className="avatar" aria-hidden="true"
      style={{ width: size, height: size, fontSize: size * 0.38, background: GRADIENTS[avatarIndex(name, email)] }}>
      {initials(name || email)}
    </div>
  );
}
