// Frame-level dialogs whose content later work fills in; the frame already opens and closes them.

import { Dialog } from "../components/ui";

export function AccountsDialog({ onClose }: { onClose: () => void }) {
  return (
    <Dialog title="Accounts" onClose={onClose}>
      <p class="muted">Account management is still being built.</p>
    </Dialog>
  );
}
