// The Overview tab of an instance: its facts, the maintenance actions, the files the player must fetch by hand and
// the performance-stack preview.

import { Camera, Copy, Download, FileSearch, Folder, Gauge, Globe, ShieldCheck, Trash2, Wrench } from "lucide-preact";
import { useState } from "preact/hooks";
import type { CrashReport, Instance, ManualFile, StackPreview, TaskEvent } from "../bridge/types";
import { CrashCard } from "../components/errors";
import { Button, Dialog, ProgressBar } from "../components/ui";
import { formatAgo, formatSize, loaderLabel } from "../lib/format";
import { hoursPlayed, installedStack, lockRows, type InstalledStack } from "../lib/instances";
import { commands, openFileDialog, openInstanceFolder, openUrl, perfCommands } from "../state/commands";
import { usePage } from "../state/context";
import { busyTitle } from "../state/model";
import { useCommand } from "../state/use-command";

function installLabel(status: string | undefined): string {
  if (status === "ready") return "Verify files";
  if (status === "new" || status === undefined) return "Install";
  return "Resume install";
}

function Facts({
  instance,
  enabled,
  stack,
}: {
  instance: Instance;
  enabled: number | null;
  stack: InstalledStack | null;
}) {
  const facts: Array<[string, string, string]> = [
    [
      "Version",
      instance.minecraft,
      `${loaderLabel(instance.loader)}${instance.loader_version ? ` ${instance.loader_version}` : ""}`,
    ],
    [
      "Enabled content",
      enabled === null ? "-" : String(enabled),
      stack?.on ? "Performance stack on" : "No performance stack",
    ],
    ["Played", hoursPlayed(instance.play_time_secs), `Last ${formatAgo(instance.last_played)}`],
    [
      "Source",
      instance.pack?.name ?? "Kavro",
      instance.pack
        ? `${instance.pack.version_name ?? ""} · ${instance.pack.provider}`
        : `Created ${formatAgo(instance.created_at)}`,
    ],
  ];
  return (
    <div class="instance-facts">
      {facts.map(([label, value, sub]) => (
        <div class="instance-fact" key={label}>
          <div class="instance-fact-label">{label}</div>
          <div class="instance-fact-value">{value}</div>
          <div class="instance-fact-sub">{sub}</div>
        </div>
      ))}
    </div>
  );
}

// The performance stack is offered to a Fabric instance whose installed content lacks it, and only for a game
// version with a verified stack; other versions say why instead. Nothing while the content is unknown.
export function stackOffer(
  instance: Pick<Instance, "loader" | "minecraft">,
  stack: InstalledStack | null,
  targets: ReadonlyArray<{ minecraft: string }>,
): "add" | "none" | null {
  if (instance.loader !== "fabric" || stack === null || stack.on) return null;
  return targets.some((t) => t.minecraft === instance.minecraft) ? "add" : "none";
}

function DeleteInstanceDialog({ instance, onClose }: { instance: Instance; onClose: () => void }) {
  const page = usePage();
  const [busy, setBusy] = useState(false);
  const held = page.isBusy(instance.id);
  const remove = async () => {
    setBusy(true);
    try {
      await commands.instanceDelete(instance.id);
      onClose();
      await page.refresh();
    } catch (err) {
      page.fail("Could not delete", err);
      setBusy(false);
    }
  };
  return (
    <Dialog
      title={`Delete ${instance.name}?`}
      onClose={onClose}
      footer={
        <>
          <Button tone="ghost" label="Cancel" onClick={onClose} />
          <Button
            tone="danger"
            label="Delete permanently"
            disabled={busy || held}
            title={busyTitle(held)}
            onClick={remove}
          />
        </>
      }
    >
      <p class="dialog-text">
        This removes the instance folder, including its worlds, screenshots and settings. Shared game files and
        downloaded mods in the store are kept.
      </p>
    </Dialog>
  );
}

export function OverviewTab({ instance }: { instance: Instance }) {
  const page = usePage();
  const revision = page.revision.value;
  const task = page.taskFor(instance.id);
  const held = page.isBusy(instance.id);
  const heldTitle = busyTitle(held);
  const [enabled, setEnabled] = useState<number | null>(null);
  const [stack, setStack] = useState<InstalledStack | null>(null);
  const [crash, setCrash] = useState<CrashReport | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [preview, setPreview] = useState<StackPreview | null>(null);

  useCommand(
    () => commands.contentView(instance.id),
    [instance.id, revision],
    (view) => {
      const rows = lockRows(view);
      setEnabled(rows.filter((i) => i.enabled).length);
      setStack(installedStack(rows));
    },
    () => {
      setEnabled(null);
      setStack(null);
    },
  );
  useCommand(
    () => commands.lastCrash(instance.id),
    [instance.id, revision],
    (r) => setCrash(r ?? null),
    () => setCrash(null),
  );

  const state = instance.state ?? { status: "new" as const };
  const offer = stackOffer(instance, stack, page.boot.value?.targets ?? []);
  const unsupported = state.status === "unsupported_loader";

  // A maintenance task: a refusal is the view's to report, a failed end the shared task toast's.
  const maintain = async (start: () => Promise<string>, success: string) => {
    try {
      const taskId = await start();
      page.onTaskDone(taskId, (ev: TaskEvent) => {
        if (!ev.error) page.toast({ tone: "success", title: success });
      });
    } catch (err) {
      page.fail("Action failed", err);
    }
  };
  const install = () => {
    const resume = !!instance.pack && state.status !== "ready";
    return maintain(
      () => (resume ? commands.packResume(instance.id) : commands.instanceInstall(instance.id)),
      "Installation complete",
    );
  };
  const repair = () => maintain(() => commands.contentRepair(instance.id), "Files repaired");

  const previewStack = async () => {
    try {
      setPreview(await perfCommands.stackPreview(instance.id));
    } catch (err) {
      page.fail("Performance stack unavailable", err);
    }
  };

  const checkCrash = async () => {
    let report: CrashReport | null = null;
    try {
      report = await commands.crashAnalyze(instance.id);
    } catch {
      report = null;
    }
    if (report) setCrash(report);
    else
      page.toast({ tone: "success", title: "No crash found", detail: "The latest log and crash reports look clean." });
  };

  const duplicate = async () => {
    try {
      await commands.instanceDuplicate(instance.id, `${instance.name} copy`);
      await page.refresh();
    } catch (err) {
      // The reason says what to do about it ("Close Minecraft first.").
      page.fail("Could not duplicate", err);
    }
  };

  return (
    <div class="overview">
      {task ? <ProgressBar progress={task.progress} /> : null}
      {unsupported ? (
        <div class="callout error">
          <span>
            This pack needs <b>{state.loader}</b> <b>{state.version}</b>. Kavro Client installs and launches Fabric and
            Vanilla today; {state.loader} support is planned. The pack's files are kept so it can be installed once
            support lands.
          </span>
        </div>
      ) : null}
      {state.status === "incomplete" ? <div class="callout warn">{state.reason}</div> : null}
      {crash ? <CrashCard instance={instance} report={crash} onChange={() => setCrash(null)} /> : null}
      {(instance.pending_manual ?? []).length > 0 ? (
        <ManualDownloadsCard instance={instance} files={instance.pending_manual ?? []} />
      ) : null}
      <Facts instance={instance} enabled={enabled} stack={stack} />
      <div class="action-groups">
        <div class="action-group">
          <div class="action-group-title">Maintenance</div>
          <Button
            icon={<ShieldCheck size={15} />}
            label={installLabel(state.status)}
            disabled={held || unsupported}
            title={heldTitle}
            onClick={install}
          />
          <Button
            icon={<Wrench size={15} />}
            label="Repair content"
            disabled={held}
            title={heldTitle}
            onClick={repair}
          />
          <Button icon={<FileSearch size={15} />} label="Check last crash" onClick={checkCrash} />
          {offer === "add" ? (
            <Button icon={<Gauge size={15} />} label="Add Kavro performance" onClick={previewStack} />
          ) : null}
          {offer === "none" ? (
            <p class="faint small action-note">{`No verified performance stack for Minecraft ${instance.minecraft}.`}</p>
          ) : null}
        </div>
        <div class="action-group">
          <div class="action-group-title">Folders</div>
          <Button
            icon={<Folder size={15} />}
            label="Game folder"
            onClick={() => void openInstanceFolder(instance.id, "game")}
          />
          <Button
            icon={<Camera size={15} />}
            label="Screenshots"
            onClick={() => void openInstanceFolder(instance.id, "screenshots")}
          />
          <Button
            icon={<Globe size={15} />}
            label="Worlds"
            onClick={() => void openInstanceFolder(instance.id, "saves")}
          />
        </div>
        <div class="action-group">
          <div class="action-group-title">Instance</div>
          <Button icon={<Copy size={15} />} label="Duplicate" disabled={held} title={heldTitle} onClick={duplicate} />
          <Button
            tone="danger"
            icon={<Trash2 size={15} />}
            label="Delete"
            disabled={held}
            title={heldTitle}
            onClick={() => setDeleting(true)}
          />
        </div>
      </div>
      {deleting ? <DeleteInstanceDialog instance={instance} onClose={() => setDeleting(false)} /> : null}
      {preview ? <StackPreviewDialog instance={instance} preview={preview} onClose={() => setPreview(null)} /> : null}
    </div>
  );
}

// Files a pack's authors keep from third-party launchers: the player fetches each from CurseForge and picks it here;
// the core keeps it only when its SHA-1 is the pending file's.
function ManualDownloadsCard({ instance, files }: { instance: Instance; files: ManualFile[] }) {
  const page = usePage();
  const held = page.isBusy(instance.id);
  const select = async (file: ManualFile) => {
    try {
      const picked = await openFileDialog({
        multiple: false,
        filters: [{ name: file.file_name, extensions: ["jar", "zip"] }],
      });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (!path) return;
      const taskId = await commands.contentImportManual(instance.id, path);
      page.onTaskDone(taskId, (ev: TaskEvent) => {
        if (ev.error) return;
        const title = (ev.result as { title?: string } | null)?.title ?? file.title;
        page.toast({ tone: "success", title: `${title} verified and installed` });
      });
    } catch (err) {
      page.fail("File did not match", err);
    }
  };
  return (
    <section class="card manual-card">
      <div class="card-head">
        <div>
          <h2 class="h3">Manual downloads required</h2>
          <p class="card-desc">
            These authors do not allow third-party launchers to download their files. Download each file from
            CurseForge, then select it here; Kavro verifies the SHA-1 before using it.
          </p>
        </div>
      </div>
      <div class="list manual-rows">
        {files.map((file) => (
          <div class="list-row manual-row" key={file.file_id}>
            <div class="title-cell">
              <div class="title">{file.title}</div>
              <div class="subtitle">
                {(file.size ?? 0) > 0 ? `${file.file_name} · ${formatSize(file.size ?? 0)}` : file.file_name}
              </div>
            </div>
            <div class="button-row">
              <Button
                size="sm"
                label="Open file page"
                onClick={() => void openUrl(file.page_url).catch((err) => page.fail("Could not open the page", err))}
              />
              <Button
                size="sm"
                tone="primary"
                icon={<Download size={14} />}
                label="Select downloaded file"
                disabled={held}
                title={busyTitle(held)}
                onClick={() => void select(file)}
              />
            </div>
          </div>
        ))}
      </div>
    </section>
  );
}

function StackPreviewDialog({
  instance,
  preview,
  onClose,
}: {
  instance: Instance;
  preview: StackPreview;
  onClose: () => void;
}) {
  const page = usePage();
  const [busy, setBusy] = useState(false);
  const held = page.isBusy(instance.id);
  const count = preview.added.length;
  const withCompanion = (page.boot.value?.companions ?? []).includes(instance.minecraft);
  const install = async () => {
    setBusy(true);
    try {
      await commands.instanceUpdate({ ...instance, perf_profiles: ["base"], companion: withCompanion });
    } catch {
      // Not reported: the dialog stays open for another try.
      setBusy(false);
      return;
    }
    onClose();
    try {
      const taskId = await commands.instanceInstall(instance.id);
      page.onTaskDone(taskId, (ev: TaskEvent) => {
        if (!ev.error) page.toast({ tone: "success", title: "Kavro performance additions installed" });
      });
    } catch (err) {
      page.fail("Action failed", err);
    }
    // The badges and this tab follow the stored profiles at once.
    await page.refresh();
  };
  return (
    <Dialog
      title="Add Kavro performance"
      onClose={onClose}
      footer={
        <>
          <Button tone="ghost" label="Cancel" onClick={onClose} />
          <Button
            tone="primary"
            label={`Install ${count} mod(s)`}
            disabled={count === 0 || busy || held}
            title={busyTitle(held)}
            onClick={install}
          />
        </>
      }
    >
      <p class="dialog-text">
        Checked against what this instance already has. The pack's own configuration is not changed.
      </p>
      <ul class="stack-preview">
        {preview.added.map((title, i) => (
          <li key={`add-${i}`}>
            <span class="change-tag set">add</span> {title}
          </li>
        ))}
        {preview.skipped.map((s, i) => (
          <li key={`skip-${i}`}>
            <span class="change-tag kept">skip</span> {s.title} <span class="muted">· {s.reason}</span>
          </li>
        ))}
      </ul>
      <p class="faint small">
        {withCompanion ? "Also adds the Kavro companion mod. " : null}You can review details on the{" "}
        <button type="button" class="link-btn" onClick={() => page.setPage("performance")}>
          Performance
        </button>{" "}
        page.
      </p>
    </Dialog>
  );
}
