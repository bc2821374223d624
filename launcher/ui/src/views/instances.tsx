// The library: every instance in a filterable list, and the chosen one with its banner, Play button and tabs.

import {
  Boxes,
  Camera,
  Copy,
  FileSearch,
  Folder,
  Globe,
  Image as ImageIcon,
  LayoutDashboard,
  Pencil,
  Plus,
  Puzzle,
  ShieldCheck,
  SlidersHorizontal,
  Trash2,
} from "lucide-preact";
import { useEffect, useState } from "preact/hooks";
import type { CrashReport, Instance, TaskEvent } from "../bridge/types";
import { InstanceCover } from "../components/art";
import { CrashCard } from "../components/errors";
import { PageTabs } from "../components/header";
import { InstallStateBadge, PlayButton, stopGame } from "../components/play";
import { Badge, Button, cx, Dialog, EmptyState, ProgressBar, SearchBox } from "../components/ui";
import { formatAgo, loaderLabel } from "../lib/format";
import { hoursPlayed, matchesFilter } from "../lib/instances";
import { commands, openInstanceFolder } from "../state/commands";
import { usePage } from "../state/context";
import { gameRuns, instancePlayLabel, playLocked } from "../state/play";
import { InstanceIconDialog } from "./icon-dialog";
import { InstanceSettingsTab } from "./instance-settings";
import { ContentManager } from "./content";
import { NewInstanceDialog } from "./new-instance";
import { PacksTab } from "./packs";
import { ScreenshotsTab, WorldsTab } from "./worlds";

export type InstanceTab = "overview" | "content" | "packs" | "worlds" | "screenshots" | "settings";

const TABS = [
  { value: "overview", label: "Overview", icon: <LayoutDashboard size={15} /> },
  { value: "content", label: "Content", icon: <Puzzle size={15} /> },
  { value: "packs", label: "Packs & Shaders", icon: <ImageIcon size={15} /> },
  { value: "worlds", label: "Worlds", icon: <Globe size={15} /> },
  { value: "screenshots", label: "Screenshots", icon: <Camera size={15} /> },
  { value: "settings", label: "Settings", icon: <SlidersHorizontal size={15} /> },
] as const;

function installLabel(status: string | undefined): string {
  if (status === "ready") return "Verify files";
  if (status === "new" || status === undefined) return "Install";
  return "Resume install";
}

function Facts({ instance, enabled }: { instance: Instance; enabled: number | null }) {
  const facts: Array<[string, string, string]> = [
    [
      "Version",
      instance.minecraft,
      `${loaderLabel(instance.loader)}${instance.loader_version ? ` ${instance.loader_version}` : ""}`,
    ],
    [
      "Enabled content",
      enabled === null ? "-" : String(enabled),
      (instance.perf_profiles ?? []).length > 0 ? "Performance stack on" : "No performance stack",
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

function DeleteInstanceDialog({ instance, onClose }: { instance: Instance; onClose: () => void }) {
  const page = usePage();
  const [busy, setBusy] = useState(false);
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
          <Button tone="danger" label="Delete permanently" disabled={busy} onClick={remove} />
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

function OverviewTab({ instance }: { instance: Instance }) {
  const page = usePage();
  const revision = page.revision.value;
  const task = page.taskFor(instance.id);
  const [enabled, setEnabled] = useState<number | null>(null);
  const [crash, setCrash] = useState<CrashReport | null>(null);
  const [deleting, setDeleting] = useState(false);

  useEffect(() => {
    let live = true;
    commands.contentView(instance.id).then(
      (view) => {
        const items = (view as { lock?: { items?: Array<{ enabled?: boolean }> } }).lock?.items ?? [];
        if (live) setEnabled(items.filter((i) => i.enabled).length);
      },
      () => live && setEnabled(null),
    );
    commands.lastCrash(instance.id).then(
      (r) => live && setCrash(r ?? null),
      () => live && setCrash(null),
    );
    return () => {
      live = false;
    };
  }, [instance.id, revision]);

  const state = instance.state ?? { status: "new" as const };
  const unsupported = state.status === "unsupported_loader";

  const install = async () => {
    try {
      const resume = !!instance.pack && state.status !== "ready";
      const taskId = resume ? await commands.packResume(instance.id) : await commands.instanceInstall(instance.id);
      page.onTaskDone(taskId, (ev: TaskEvent) => {
        if (!ev.error) page.toast({ tone: "success", title: "Installation complete" });
      });
    } catch (err) {
      page.fail("Action failed", err);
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
    } catch {
      // Not reported: the library simply shows no copy.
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
      <Facts instance={instance} enabled={enabled} />
      <div class="action-groups">
        <div class="action-group">
          <div class="action-group-title">Maintenance</div>
          <Button
            icon={<ShieldCheck size={15} />}
            label={installLabel(state.status)}
            disabled={!!task || unsupported}
            onClick={install}
          />
          <Button icon={<FileSearch size={15} />} label="Check last crash" onClick={checkCrash} />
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
          <Button icon={<Copy size={15} />} label="Duplicate" onClick={duplicate} />
          <Button tone="danger" icon={<Trash2 size={15} />} label="Delete" onClick={() => setDeleting(true)} />
        </div>
      </div>
      {deleting ? <DeleteInstanceDialog instance={instance} onClose={() => setDeleting(false)} /> : null}
    </div>
  );
}

function InstanceDetail({
  instance,
  tab,
  onTab,
  onIcon,
}: {
  instance: Instance;
  tab: InstanceTab;
  onTab: (t: InstanceTab) => void;
  onIcon: () => void;
}) {
  const page = usePage();
  const boot = page.boot.value;
  const game = page.games.value.get(instance.id);
  const task = page.taskFor(instance.id);
  const ctx = { instance, task, game };
  const running = gameRuns(game);

  const play = async () => {
    if (running) {
      await stopGame(page, instance.id);
      return;
    }
    const name = instance.name;
    try {
      const taskId = await commands.launchGame(instance.id);
      page.onTaskDone(taskId, (ev: TaskEvent) => {
        if (!ev.error) page.toast({ tone: "info", title: `${name} is starting` });
      });
    } catch (err) {
      page.fail("Launch failed", err);
    }
  };

  return (
    <div class="instance-detail" key={instance.id}>
      <div class="detail-banner">
        <InstanceCover instance={instance} dataDir={boot?.data_dir ?? ""} class="banner banner-art" />
        <div class="banner-shade" />
        <div class="banner-row">
          <button type="button" class="banner-icon" title="Change icon" aria-label="Change icon" onClick={onIcon}>
            <InstanceCover instance={instance} dataDir={boot?.data_dir ?? ""} class="banner-icon-cover" />
            <span class="banner-icon-edit">
              <Pencil size={13} />
            </span>
          </button>
          <div class="banner-copy">
            <h1 class="banner-name">{instance.name}</h1>
            <div class="banner-badges">
              <InstallStateBadge instance={instance} running={running} />
              <Badge text={`Minecraft ${instance.minecraft}`} />
              <Badge
                text={`${loaderLabel(instance.loader)}${instance.loader_version ? ` ${instance.loader_version}` : ""}`}
              />
              {(instance.perf_profiles ?? []).length > 0 ? <Badge text="Optimized" tone="accent" /> : null}
              {instance.companion ? <Badge text="Kavro HUD" /> : null}
              {instance.pack ? <Badge text={instance.pack.name} /> : null}
            </div>
          </div>
          <PlayButton
            size="banner"
            label={instancePlayLabel(ctx)}
            running={running}
            disabled={playLocked(ctx)}
            onClick={() => void play()}
          />
        </div>
      </div>
      <div class="detail-tabs">
        <PageTabs<InstanceTab> value={tab} onChange={onTab} items={TABS} />
      </div>
      <div class="detail-body">
        {tab === "overview" ? <OverviewTab instance={instance} /> : null}
        {tab === "content" ? <ContentManager instance={instance} /> : null}
        {tab === "packs" ? <PacksTab instance={instance} /> : null}
        {tab === "worlds" ? <WorldsTab instance={instance} /> : null}
        {tab === "screenshots" ? <ScreenshotsTab instance={instance} /> : null}
        {tab === "settings" ? <InstanceSettingsTab instance={instance} /> : null}
      </div>
    </div>
  );
}

export function InstancesView() {
  const page = usePage();
  const boot = page.boot.value;
  const selected = page.selected.value;
  const games = page.games.value;
  const [filter, setFilter] = useState("");
  const [tab, setTab] = useState<InstanceTab>("overview");
  const [creating, setCreating] = useState(false);
  const [editingIcon, setEditingIcon] = useState(false);
  if (!boot) return null;
  const listed = boot.instances.filter((i) => matchesFilter(i, filter));

  return (
    <div class="page full-bleed library" data-view="instances">
      <aside class="library-list">
        <div class="library-head">
          <div>
            <div class="eyebrow">Library</div>
            <h2>Instances</h2>
          </div>
          <button
            type="button"
            class="library-add"
            title="New instance"
            aria-label="New instance"
            onClick={() => setCreating(true)}
          >
            <Plus size={17} />
          </button>
        </div>
        <SearchBox placeholder="Filter" class="library-search" value={filter} onInput={setFilter} />
        <div class="library-items">
          {listed.map((i) => {
            const runs = gameRuns(games.get(i.id));
            return (
              <button
                type="button"
                key={i.id}
                class={cx("library-item", i.id === selected?.id && "on")}
                aria-current={i.id === selected?.id ? "true" : undefined}
                onClick={() => page.select(i.id)}
              >
                <InstanceCover instance={i} dataDir={boot.data_dir} class="library-cover" />
                <span class="title-cell">
                  <span class="title">{i.name}</span>
                  <span class="subtitle">{`${i.minecraft} · ${loaderLabel(i.loader)}`}</span>
                </span>
                {runs ? (
                  <span class="dot ok" title="Running" />
                ) : i.state?.status !== "ready" ? (
                  <span class="dot warn" title="Not ready" />
                ) : null}
              </button>
            );
          })}
          {listed.length === 0 ? <div class="library-none">No instances match.</div> : null}
        </div>
      </aside>
      <section class="library-detail">
        {selected ? (
          <InstanceDetail instance={selected} tab={tab} onTab={setTab} onIcon={() => setEditingIcon(true)} />
        ) : (
          <div class="library-empty">
            <EmptyState icon={<Boxes size={28} />} heading="No instance selected" />
            <Button tone="primary" icon={<Plus size={15} />} label="New instance" onClick={() => setCreating(true)} />
          </div>
        )}
      </section>
      {creating ? <NewInstanceDialog onClose={() => setCreating(false)} /> : null}
      {editingIcon && selected ? (
        <InstanceIconDialog instance={selected} onClose={() => setEditingIcon(false)} />
      ) : null}
    </div>
  );
}
