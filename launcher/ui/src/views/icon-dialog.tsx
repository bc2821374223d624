// The instance icon dialog: a built-in sprite, an uploaded image, or the default picked from the name.

import { Check, ImagePlus, Undo2 } from "lucide-preact";
import { useState } from "preact/hooks";
import type { Instance } from "../bridge/types";
import { InstanceCover, SpriteIcon, spriteBackground } from "../components/art";
import { Button, cx, Dialog } from "../components/ui";
import { SPRITES } from "../lib/sprites";
import { commands, openFileDialog } from "../state/commands";
import { usePage } from "../state/context";

export const ICON_EXTENSIONS = ["png", "jpg", "jpeg", "webp", "gif"];

export function InstanceIconDialog({ instance, onClose }: { instance: Instance; onClose: () => void }) {
  const page = usePage();
  const dataDir = page.boot.value?.data_dir ?? "";
  const [busy, setBusy] = useState(false);
  const current = instance.icon ?? "";

  const setIcon = async (builtin: string | null) => {
    setBusy(true);
    try {
      // Clearing first also drops an uploaded image file.
      await commands.instanceIconSet(instance.id, null);
      if (builtin !== null) await commands.instanceUpdate({ ...instance, icon: builtin });
      await page.refresh();
      onClose();
    } catch (err) {
      page.fail("Could not change icon", err);
    } finally {
      setBusy(false);
    }
  };

  const upload = async () => {
    let chosen: string | string[] | null;
    try {
      chosen = await openFileDialog({ multiple: false, filters: [{ name: "Images", extensions: ICON_EXTENSIONS }] });
    } catch (err) {
      page.fail("Could not use that image", err);
      return;
    }
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    setBusy(true);
    try {
      await commands.instanceIconSet(instance.id, path);
      await page.refresh();
      onClose();
    } catch (err) {
      page.fail("Could not use that image", err);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      title="Instance icon"
      onClose={onClose}
      class="icon-dialog"
      footer={
        <>
          <Button
            tone="ghost"
            icon={<Undo2 size={15} />}
            label="Use default"
            disabled={busy || current === ""}
            onClick={() => void setIcon(null)}
          />
          <Button icon={<ImagePlus size={15} />} label="Upload image" disabled={busy} onClick={upload} />
        </>
      }
    >
      <div class="icon-preview">
        <InstanceCover instance={instance} dataDir={dataDir} class="icon-preview-cover" />
        <div>
          <h3>{instance.name}</h3>
          <p class="muted small">Pick a Kavro icon or upload a square image. PNG, JPG, WebP or GIF up to 5 MB.</p>
        </div>
      </div>
      <div class="icon-grid">
        {SPRITES.map((sp) => {
          const value = `builtin:${sp.id}`;
          const chosen = value === current;
          return (
            <button
              type="button"
              key={sp.id}
              class={cx("icon-choice", chosen && "on")}
              title={sp.label}
              aria-label={sp.label}
              aria-pressed={chosen}
              disabled={busy}
              style={{ background: spriteBackground(sp.id) }}
              onClick={() => void setIcon(value)}
            >
              <SpriteIcon id={sp.id} />
              {chosen ? (
                <span class="icon-check">
                  <Check size={11} strokeWidth={3} />
                </span>
              ) : null}
            </button>
          );
        })}
      </div>
    </Dialog>
  );
}
