// The question a view with unsaved changes asks when the player (or a crash) would leave it: stay, leave the
// changes behind, or save them first.

import { useEffect, useLayoutEffect } from "preact/hooks";
import { Button, Dialog } from "./ui";
import { usePage } from "../state/context";
import type { PageId } from "../state/model";

// Marks the page as holding unsaved changes while `dirty`, so that every way out asks first; the mark and an open
// question go with the view. Marked as the page is drawn, so no event after a typed key finds the change unmarked.
export function useUnsavedMark(on: PageId, dirty: boolean): void {
  const page = usePage();
  useLayoutEffect(() => {
    page.unsavedOn.value = dirty ? on : null;
  }, [dirty, on, page]);
  useEffect(
    () => () => {
      page.unsavedOn.value = null;
      page.leaving.value = null;
    },
    [page],
  );
}

export function LeaveQuestion(props: {
  // What holds the changes, as the question names it ("Settings").
  what: string;
  // Why the changes cannot be saved, or null when they can.
  problem: string | null;
  canSave: boolean;
  // Drops the changes.
  onDrop: () => void;
  // Saves them; whether the save went through.
  onSave: () => Promise<boolean>;
}) {
  const page = usePage();
  const leaving = page.leaving.value;
  if (!leaving) return null;
  const closes = leaving.closes;
  return (
    <Dialog
      title={closes ? "Close without saving?" : "Leave without saving?"}
      onClose={() => page.leave(false)}
      footer={
        <>
          <Button tone="ghost" label="Stay" onClick={() => page.leave(false)} />
          <Button
            tone="danger"
            label={closes ? "Close without saving" : "Leave without saving"}
            onClick={() => {
              props.onDrop();
              page.leave(true);
            }}
          />
          <Button
            tone="primary"
            label={closes ? "Save and close" : "Save and leave"}
            disabled={!props.canSave}
            onClick={() => void props.onSave().then((ok) => ok && page.leave(true))}
          />
        </>
      }
    >
      {leaving.reason ? <p class="dialog-text">{leaving.reason}</p> : null}
      <p class="dialog-text">
        {props.problem ??
          `Your changes to ${props.what} are not saved yet. Save them before you ${closes ? "close" : "go"}, or leave them behind.`}
      </p>
    </Dialog>
  );
}
