// Frame-level dialogs whose content later work fills in; the frame already opens and closes them.

import { Dialog } from "../components/ui";

export function ImportPackDialog({ path, onClose }: { path: string; onClose: () => void }) {
  return (
    <Dialog title="Import modpack" onClose={onClose}>
      <p class="muted selectable mono">{path}</p>
      <p class="muted">Modpack import is still being built.</p>
    </Dialog>
  );
}
