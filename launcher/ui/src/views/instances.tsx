// The library: every instance in a filterable list, and the chosen one with its banner, Play button and tabs.

import {
  Boxes,
  Camera,
  Globe,
  Image as ImageIcon,
  LayoutDashboard,
  Pencil,
  Plus,
  Puzzle,
  SlidersHorizontal,
} from "lucide-preact";
import { useState } from "preact/hooks";
import type { Instance, TaskEvent } from "../bridge/types";
import { InstanceCover } from "../components/art";
import { PageTabs } from "../components/header";
import { InstallStateBadge, PlayButton, stopGame } from "../components/play";
import { Badge, Button, cx, EmptyState, SearchBox } from "../components/ui";
import { loaderLabel } from "../lib/format";
import { companionOn, matchesFilter } from "../lib/instances";
import { commands } from "../state/commands";
import { usePage } from "../state/context";
import { useSessionText } from "../state/use-session-text";
import { gameRuns, instancePlayLabel, playLocked } from "../state/play";
import { busyTitle } from "../state/model";
import { useInstalledStack } from "../state/use-installed";
import { InstanceIconDialog } from "./icon-dialog";
import { OverviewTab } from "./instance-overview";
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
  const stack = useInstalledStack(instance.id);

  const launch = async () => {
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
  // The game starts with the settings on screen or the player says otherwise: unsaved ones ask first.
  const play = async () => {
    if (running) await stopGame(page, instance.id);
    else page.play(instance.id, () => void launch());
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
              {stack?.on ? <Badge text="Optimized" tone="accent" /> : null}
              {companionOn(instance, boot?.companions) ? <Badge text="Kavro HUD" /> : null}
              {instance.pack ? <Badge text={instance.pack.name} /> : null}
            </div>
          </div>
          <PlayButton
            size="banner"
            label={instancePlayLabel(ctx)}
            running={running}
            disabled={playLocked(ctx)}
            title={busyTitle(!!task && !running)}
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
  // Kept for the session, as every search and filter box.
  const [filter, setFilter] = useSessionText("instances:filter");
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
          {listed.length === 0 ? (
            <div class="library-none">
              {boot.instances.length === 0
                ? "No instances yet. Create one with the + button above."
                : "No instances match."}
            </div>
          ) : null}
        </div>
      </aside>
      <section class="library-detail">
        {selected ? (
          <InstanceDetail
            instance={selected}
            tab={tab}
            onTab={(next) => next !== tab && page.leaveView(() => setTab(next))}
            onIcon={() => setEditingIcon(true)}
          />
        ) : (
          <div class="library-empty">
            <EmptyState icon={<Boxes size={28} />} heading="No instance selected" />
            <Button tone="primary" icon={<Plus size={15} />} label="New instance" onClick={() => setCreating(true)} />
          </div>
        )}
      </section>
      {creating ? <NewInstanceDialog on="instances" onClose={() => setCreating(false)} /> : null}
      {editingIcon && selected ? (
        <InstanceIconDialog instance={selected} onClose={() => setEditingIcon(false)} />
      ) : null}
    </div>
  );
}
