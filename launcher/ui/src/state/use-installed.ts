// The installed content of one instance, for labels that must say what is installed rather than what its record
// asks for.

import { useState } from "preact/hooks";
import { installedStack, lockRows, type InstalledStack, type LockRow } from "../lib/instances";
import { commands } from "./commands";
import { usePage } from "./context";
import { useCommand } from "./use-command";

// The lock rows of the instance, reloaded with each revision (every task end raises it); null while unknown, and
// after a failed read, so that nothing is claimed from an answer that did not come.
export function useLockRows(id: string | null | undefined): LockRow[] | null {
  const page = usePage();
  const revision = page.revision.value;
  const [rows, setRows] = useState<{ id: string; rows: LockRow[] } | null>(null);
  useCommand(
    () => (id ? commands.contentView(id) : null),
    [id, revision],
    (view) => setRows(id ? { id, rows: lockRows(view) } : null),
    () => setRows(null),
  );
  return rows && rows.id === id ? rows.rows : null;
}

export function useInstalledStack(id: string | null | undefined): InstalledStack | null {
  const rows = useLockRows(id);
  return rows ? installedStack(rows) : null;
}
