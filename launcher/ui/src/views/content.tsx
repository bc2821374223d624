// The installed content of one instance: problems, counters, the list grouped by where each item came from, and
// the direct changes (enable, pin, verify, import, roll back). Catalogue changes go through a plan.

import { FolderOpen, History, MoreHorizontal, Package, Pin, RefreshCw, ShieldCheck, Upload } from "lucide-preact";
import { useEffect, useRef, useState } from "preact/hooks";
import type { Instance, TaskEvent } from "../bridge/types";
import {
  Button,
  cx,
  Dialog,
  EmptyState,
  ProviderBadge,
  RemoteImage,
  SearchBox,
  Segmented,
  Spinner,
  Toggle,
} from "../components/ui";
import {
  GROUPS,
  issueText,
  issueTone,
  itemKey,
  MAX_ISSUES_SHOWN,
  projectPage,
  skippedText,
  untrackedText,
  updateCheckToast,
  updateKeys,
  versionText,
  visibleItems,
  type ContentItem,
  type ContentView,
  type StateFilter,
} from "../lib/content";
import { formatAgo, formatDateTime, formatSize } from "../lib/format";
import { countOf } from "../lib/instances";
import type { Plan } from "../lib/plan";
import { commands, openFileDialog, openInstanceFolder, openUrl } from "../state/commands";
import { useLayer } from "../components/layers";
import { usePage } from "../state/context";
import { busyTitle } from "../state/model";
import { PlanDialog } from "./plan";

const KINDS = [
  { value: "mod", label: "Mods", folder: "mods" },
  { value: "resourcepack", label: "Resource packs", folder: "resourcepacks" },
  { value: "shaderpack", label: "Shaders", folder: "shaderpacks" },
] as const;
type Kind = (typeof KINDS)[number]["value"];

const FILTERS: ReadonlyArray<{ value: StateFilter; label: string }> = [
  { value: "all", label: "All" },
  { value: "enabled", label: "On" },
  { value: "disabled", label: "Off" },
  { value: "updates", label: "Updates" },
];

// The kind, search text and state filter stay when the tab shows another instance, also where the tab is made
// anew for it (the Instances view draws each instance's tabs afresh).
const shown: { kind: Kind; search: string; filter: StateFilter } = { kind: "mod", search: "", filter: "all" };

export function ContentManager({ instance }: { instance: Instance }) {
  const page = usePage();
  const revision = page.revision.value;
  const [view, setView] = useState<ContentView | null>(null);
  const [kind, setKindShown] = useState<Kind>(shown.kind);
  const [search, setSearchShown] = useState(shown.search);
  const [filter, setFilterShown] = useState<StateFilter>(shown.filter);
  const setKind = (k: Kind) => setKindShown((shown.kind = k));
  const setSearch = (text: string) => setSearchShown((shown.search = text));
  const setFilter = (f: StateFilter) => setFilterShown((shown.filter = f));
  const [historyOpen, setHistoryOpen] = useState(false);
  const [menu, setMenu] = useState<string | null>(null);
  // The update check belongs to the instance it was made for, and to the lock it was made from.
  const [check, setCheck] = useState<{ instance: string; plan: Plan; lock: string } | null>(null);
  const [checking, setChecking] = useState(false);
  const [review, setReview] = useState<{ plan: Plan; title: string; reason: string } | null>(null);
  const busy = page.isBusy(instance.id);
  const heldTitle = busyTitle(busy);
  const id = instance.id;

  const reload = () =>
    commands.contentView(id).then(
      (v) => setView(v as ContentView),
      (err) => page.fail("Could not read installed content", err),
    );
  useEffect(() => {
    void reload();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- reload reads only the instance id, which is a dependency
  }, [id, revision]);
  useEffect(() => {
    setCheck(null);
    setReview(null);
  }, [id]);

  // Starts a content task and reloads when it ends; `done` runs first for a task without error.
  const runTask = async (start: Promise<string>, failTitle: string | null, done?: (ev: TaskEvent) => void) => {
    let task: string;
    try {
      task = await start;
    } catch (err) {
      if (failTitle) page.fail(failTitle, err);
      return;
    }
    page.onTaskDone(task, (ev) => {
      if (!ev.error) done?.(ev);
      void reload();
    });
  };

  // Asks the core for a plan and puts it under review.
  const planReview = async (make: () => Promise<unknown>, title: string, reason: string, failTitle: string) => {
    try {
      setReview({ plan: (await make()) as Plan, title, reason });
    } catch (err) {
      page.fail(failTitle, err);
    }
  };

  const checkUpdates = async () => {
    setChecking(true);
    const lock = JSON.stringify(view?.lock.items ?? null);
    try {
      const plan = (await commands.planUpdate(id, null)) as Plan;
      setCheck({ instance: id, plan, lock });
      page.toast(updateCheckToast(plan.changes));
    } catch (err) {
      page.fail("Update check failed", err);
    } finally {
      setChecking(false);
    }
  };

  if (!view) return <Spinner />;
  const items = view.lock.items;
  const ofKind = items.filter((i) => i.kind === kind);
  const checked = check && check.instance === id ? check.plan : null;
  const updates = updateKeys(checked, items);
  const visible = visibleItems(items, kind, search, filter, updates);
  const blocking = view.issues.filter((i) => i.type !== "needs_review").length > 0;
  const excluded = instance.perf_excluded ?? [];
  const folder = KINDS.find((k) => k.value === kind)!.folder;

  const importFiles = async () => {
    let picked: string | string[] | null;
    try {
      picked = await openFileDialog({
        multiple: true,
        filters: [{ name: "Mods and packs", extensions: ["jar", "zip"] }],
      });
    } catch (err) {
      page.fail("Import failed", err);
      return;
    }
    if (!picked || (Array.isArray(picked) && picked.length === 0)) return;
    await runTask(commands.contentImportFiles(id, Array.isArray(picked) ? picked : [picked]), "Import failed", (ev) => {
      const result = (ev.result ?? {}) as {
        added?: unknown[];
        identified?: unknown[];
        skipped?: Array<{ reason: string }>;
      };
      const identified = result.identified?.length ?? 0;
      const matches =
        identified > 0 ? `${identified} matched to Modrinth or CurseForge` : "No upstream matches; kept as local files";
      const skipped = skippedText(result.skipped);
      page.toast({
        tone: skipped ? "info" : "success",
        title: `Imported ${countOf(result.added?.length ?? 0, "file")}`,
        detail: skipped ? `${matches}. ${skipped}` : matches,
      });
    });
  };

  const restorePerf = async () => {
    try {
      await commands.instanceUpdate({ ...instance, perf_excluded: [] });
      const task = await commands.instanceInstall(id);
      void page.refresh();
      page.onTaskDone(task, (ev) => {
        if (!ev.error) page.toast({ tone: "success", title: "Performance mods restored" });
        void reload();
      });
    } catch (err) {
      page.fail("Could not restore performance mods", err);
    }
  };

  return (
    <div class="content-manager">
      {view.pending_journal ? (
        <div class="callout warn content-callout">
          <span class="grow">
            A previous change was interrupted. Resume it to finish, or discard it to keep the last completed state.
          </span>
          <Button
            size="sm"
            label="Resume"
            disabled={busy}
            title={heldTitle}
            onClick={() => void runTask(commands.contentRepair(id), null)}
          />
          <Button
            size="sm"
            tone="ghost"
            label="Discard"
            disabled={busy}
            title={heldTitle}
            onClick={() =>
              void commands
                .contentDiscardJournal(id)
                .then((notice) => {
                  // A change set aside, or one undone beside the player's own files: say what stayed and where.
                  if (typeof notice === "string")
                    page.toast({ tone: "info", title: "About the interrupted change", detail: notice });
                  return reload();
                })
                // Discard can be refused (a file of the lock has no copy left, the game runs): say why.
                .catch((err) => page.fail("Could not discard the interrupted change", err))
            }
          />
        </div>
      ) : null}
      {view.issues.length > 0 ? (
        <div class="content-issues">
          {blocking ? (
            <div class="callout error content-callout">
              <span class="grow">
                {view.issues.length} {view.issues.length === 1 ? "problem" : "problems"} could stop Minecraft from
                starting.
              </span>
              <Button
                size="sm"
                tone="primary"
                label="Fix automatically"
                onClick={() =>
                  void planReview(() => commands.planFix(id), "Fix problems", "fix problems", "Could not plan a fix")
                }
              />
            </div>
          ) : null}
          {view.issues.slice(0, MAX_ISSUES_SHOWN).map((issue, n) => (
            <div key={n} class={cx("callout", issueTone(issue))}>
              {issueText(issue)}
            </div>
          ))}
          {view.issues.length > MAX_ISSUES_SHOWN ? (
            <div class="small muted">{view.issues.length - MAX_ISSUES_SHOWN} more issue(s)</div>
          ) : null}
        </div>
      ) : null}
      {excluded.length > 0 ? (
        <div class="callout info content-callout">
          <span class="grow">
            {excluded.length} {excluded.length === 1 ? "performance mod" : "performance mods"} you removed will stay
            removed.
          </span>
          <Button size="sm" label="Restore" disabled={busy} title={heldTitle} onClick={() => void restorePerf()} />
        </div>
      ) : null}
      {(view.kept ?? []).map((file) => (
        <div key={`${file.path_bytes ?? file.path}:${file.sha1}`} class="callout info content-callout">
          <span class="grow">
            Your own file {file.path} was replaced by a change ({file.change}); a copy of it is kept.
          </span>
          <Button
            size="sm"
            label="Put back"
            disabled={busy}
            title={heldTitle}
            onClick={() =>
              void commands
                .contentRestoreKept(id, file.path, file.path_bytes, file.sha1)
                .then(() => reload())
                // Refused while another file lies at its name: say so, and the player moves that one first.
                .catch((err) => page.fail("Could not put the file back", err))
            }
          />
        </div>
      ))}
      {view.untracked.length > 0 ? (
        <div class="callout info content-callout">
          <span class="grow">{untrackedText(view.untracked)}</span>
          <Button
            size="sm"
            label="Track and identify"
            disabled={busy}
            title={heldTitle}
            onClick={() => void runTask(commands.contentImportFiles(id, []), null)}
          />
        </div>
      ) : null}
      <div class="content-figures">
        <Figure value={ofKind.length} label="Installed" />
        <Figure value={ofKind.filter((i) => i.enabled).length} label="Enabled" />
        {checked ? (
          <Figure value={updates.size} label="Updates" tone={updates.size > 0 ? "accent" : undefined} />
        ) : (
          <Figure value="-" label="Not checked" />
        )}
        <Figure value={view.issues.length} label="Issues" tone={view.issues.length > 0 ? "warn" : undefined} />
      </div>
      <div class="content-tools">
        <Segmented
          value={kind}
          options={KINDS.map((k) => ({ value: k.value, label: k.label }))}
          onChange={(k) => setKind(k)}
        />
        <SearchBox value={search} onInput={setSearch} placeholder={`Search ${ofKind.length} installed`} />
        <Segmented value={filter} options={FILTERS} onChange={setFilter} />
      </div>
      <div class="content-tools">
        <Button
          tone={updates.size === 0 ? "primary" : "default"}
          icon={checking ? <Spinner /> : <RefreshCw size={15} />}
          label="Check for updates"
          disabled={checking || busy}
          onClick={() => void checkUpdates()}
        />
        {checked && updates.size > 0 ? (
          <Button
            tone="primary"
            label={`Update all (${updates.size})`}
            onClick={() =>
              // The check's target is the whole lock as it was: after a toggle, import or rollback since, applying
              // it would undo that change, so the plan is asked for again.
              check?.lock === JSON.stringify(items)
                ? setReview({ plan: checked, title: "Update all", reason: "update" })
                : void planReview(() => commands.planUpdate(id, null), "Update all", "update", "Could not plan update")
            }
          />
        ) : null}
        <span class="grow" />
        <button
          type="button"
          class="icon-btn"
          title={heldTitle ?? "Import files"}
          aria-label="Import files"
          disabled={busy}
          onClick={importFiles}
        >
          <Upload size={16} />
        </button>
        <button
          type="button"
          class="icon-btn"
          title={`History (${view.history.length})`}
          aria-label={`History (${view.history.length})`}
          onClick={() => setHistoryOpen(true)}
        >
          <History size={16} />
        </button>
        <button
          type="button"
          class="icon-btn"
          title={heldTitle ?? "Verify files"}
          aria-label="Verify files"
          disabled={busy}
          onClick={() =>
            void runTask(commands.contentRepair(id), null, () =>
              page.toast({ tone: "success", title: "Files verified" }),
            )
          }
        >
          <ShieldCheck size={16} />
        </button>
        <button
          type="button"
          class="icon-btn"
          title="Open folder"
          aria-label="Open folder"
          onClick={() => void openInstanceFolder(id, folder)}
        >
          <FolderOpen size={16} />
        </button>
      </div>
      {visible.length === 0 ? (
        <div class="card">
          <EmptyState
            icon={<Package size={28} />}
            heading={search !== "" ? "No matches" : "Nothing installed here yet"}
            body={`Browse Discover to add content to ${instance.name}.`}
          />
        </div>
      ) : (
        GROUPS.map((g) => {
          const rows = visible.filter((i) => g.origins.includes(i.origin));
          if (rows.length === 0) return null;
          return (
            <section class="content-group" key={g.heading}>
              <h2>
                {g.heading} <span class="faint">{rows.length}</span>
              </h2>
              <div class="card content-rows">
                {rows.map((item) => (
                  <ItemRow
                    key={itemKey(item)}
                    item={item}
                    menuOpen={menu === itemKey(item)}
                    held={busy}
                    onMenu={(open) => setMenu(open ? itemKey(item) : null)}
                    onToggle={(enabled) =>
                      void runTask(commands.contentToggle(id, itemKey(item), enabled), "Could not change mod")
                    }
                    onPin={() => void runTask(commands.contentToggle(id, itemKey(item), undefined, !item.pinned), null)}
                    onUpdate={
                      updates.has(itemKey(item)) && !item.pinned
                        ? () =>
                            void planReview(
                              () => commands.planUpdate(id, [itemKey(item)]),
                              `Update ${item.title}`,
                              "update",
                              "Could not plan update",
                            )
                        : undefined
                    }
                    onRemove={() =>
                      void planReview(
                        () => commands.planRemove(id, itemKey(item)),
                        `Remove ${item.title}`,
                        "remove",
                        "Could not plan removal",
                      )
                    }
                  />
                ))}
              </div>
            </section>
          );
        })
      )}
      {review ? (
        <PlanDialog
          instanceId={id}
          title={review.title}
          plan={review.plan}
          reason={review.reason}
          onClose={() => setReview(null)}
          onDone={() => {
            setCheck(null);
            void reload();
          }}
        />
      ) : null}
      {historyOpen ? (
        <Dialog title="Content history" onClose={() => setHistoryOpen(false)}>
          <p class="muted">
            Snapshots are taken before every change. Rolling back restores the exact files from that point, reusing
            cached downloads.
          </p>
          {view.history.length === 0 ? <p>No snapshots yet.</p> : null}
          <div class="list content-history">
            {view.history.map((h) => (
              <div class="list-row" key={h.id} data-snapshot={h.id}>
                <div class="grow title-cell">
                  <span class="title">Before {h.reason}</span>
                  <span class="subtitle">
                    {formatDateTime(h.created_at)} · {formatAgo(h.created_at)} · {h.item_count} items
                  </span>
                </div>
                <Button
                  size="sm"
                  label="Restore"
                  disabled={busy}
                  title={heldTitle}
                  onClick={async () => {
                    let task: string;
                    try {
                      task = await commands.contentRollback(id, h.id);
                    } catch (err) {
                      page.fail("Rollback failed", err);
                      return;
                    }
                    setHistoryOpen(false);
                    page.onTaskDone(task, (ev) => {
                      if (!ev.error) page.toast({ tone: "success", title: "Rolled back" });
                      void reload();
                    });
                  }}
                />
              </div>
            ))}
          </div>
        </Dialog>
      ) : null}
    </div>
  );
}

function Figure(props: { value: number | string; label: string; tone?: "warn" | "accent" }) {
  return (
    <div class={cx("content-figure", props.tone)}>
      <span class="content-figure-value">{props.value}</span>
      <span class="content-figure-label">{props.label}</span>
    </div>
  );
}

function ItemRow(props: {
  item: ContentItem;
  menuOpen: boolean;
  held: boolean;
  onMenu: (open: boolean) => void;
  onToggle: (enabled: boolean) => void;
  onPin: () => void;
  onUpdate?: () => void;
  onRemove: () => void;
}) {
  const { item } = props;
  const page = projectPage(item);
  const menuArea = useRef<HTMLDivElement>(null);
  useLayer(props.menuOpen, menuArea, { onEscape: () => props.onMenu(false) });
  return (
    <div class={cx("content-row", !item.enabled && "off")} data-item={itemKey(item)}>
      <div class="content-icon">
        <RemoteImage src={item.icon_url} lazy fallback={<Package size={20} />} />
      </div>
      <div class="grow title-cell">
        <span class="title">
          {item.title}
          {item.pinned ? <Pin size={13} class="pin-mark" aria-label="Pinned" /> : null}
        </span>
        <span class="subtitle">
          <ProviderBadge provider={item.provider} /> {versionText(item)} · {formatSize(item.size)}
          {item.review ? (
            <>
              {" · "}
              <span class="warn-text">{item.review}</span>
            </>
          ) : null}
        </span>
      </div>
      {props.onUpdate ? <Button size="sm" tone="primary" label="Update" onClick={props.onUpdate} /> : null}
      <div class="content-menu-anchor" ref={menuArea} onMouseLeave={() => props.menuOpen && props.onMenu(false)}>
        <button
          type="button"
          class="icon-btn"
          title="More"
          aria-label="More"
          aria-expanded={props.menuOpen}
          onClick={() => props.onMenu(!props.menuOpen)}
        >
          <MoreHorizontal size={16} />
        </button>
        {props.menuOpen ? (
          <div class="dropdown" role="menu">
            {page ? (
              <button
                type="button"
                role="menuitem"
                class="dropdown-item"
                onClick={() => {
                  props.onMenu(false);
                  void openUrl(page).catch(() => undefined);
                }}
              >
                Project page
              </button>
            ) : null}
            <button
              type="button"
              role="menuitem"
              class="dropdown-item"
              disabled={props.held}
              title={busyTitle(props.held)}
              onClick={() => {
                props.onMenu(false);
                props.onPin();
              }}
            >
              {item.pinned ? "Unpin version" : "Pin this version"}
            </button>
            <button
              type="button"
              role="menuitem"
              class="dropdown-item danger"
              disabled={item.origin === "companion"}
              onClick={() => {
                props.onMenu(false);
                props.onRemove();
              }}
            >
              Remove
            </button>
          </div>
        ) : null}
      </div>
      <Toggle
        checked={item.enabled}
        onChange={props.onToggle}
        label={`Enable ${item.title}`}
        disabled={props.held}
        title={busyTitle(props.held)}
      />
    </div>
  );
}
