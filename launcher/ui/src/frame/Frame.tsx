// The window's own frame: title bar, navigation rail, main area, task bar and the layers above.

import { useSignalEffect } from "@preact/signals";
import {
  Boxes,
  Check,
  Compass,
  Download,
  Gauge,
  House,
  Info,
  Minus,
  Package,
  Puzzle,
  ScrollText,
  Settings as Gear,
  Square,
  TriangleAlert,
  User,
  X,
} from "lucide-preact";
import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import { listen, shell, type DragDropPayload } from "../bridge/bridge";
import type { TaskEvent } from "../bridge/types";
import { ErrorActions } from "../components/errors";
import { Button, cx, LogoMark, ProgressBar, Spinner } from "../components/ui";
import { Avatar, AvatarInitial } from "../components/avatar";
import { skippedText } from "../lib/content";
import { countOf } from "../lib/instances";
import { commands } from "../state/commands";
import { usePage } from "../state/context";
import { useCommand } from "../state/use-command";
import { taskLabel, TERMS_VERSION, type PageId } from "../state/model";
import { AccountsDialog } from "../views/accounts";
import { LegalView, TermsGate } from "../views/legal";
import { HomeView } from "../views/home";
import { InstancesView } from "../views/instances";
import { LogsView } from "../views/logs";
import { DiscoverView, ModsView } from "../views/catalogue";
import { ImportModpackDialog, ModpacksView } from "../views/modpacks";
import { LauncherView } from "../views/official";
import { PerformanceView } from "../views/performance";
import { SettingsView } from "../views/settings";
import { dropOverlayText, planDrop } from "./drop";

export const NAV: ReadonlyArray<{ id: PageId; label: string; icon: ComponentChildren }> = [
  { id: "home", label: "Home", icon: <House size={20} /> },
  { id: "instances", label: "Instances", icon: <Boxes size={20} /> },
  { id: "modpacks", label: "Modpacks", icon: <Package size={20} /> },
  { id: "install", label: "Minecraft Launcher", icon: <Download size={20} /> },
  { id: "discover", label: "Discover", icon: <Compass size={20} /> },
  { id: "mods", label: "Mods", icon: <Puzzle size={20} /> },
  { id: "performance", label: "Performance", icon: <Gauge size={20} /> },
  { id: "settings", label: "Settings", icon: <Gear size={20} /> },
  { id: "logs", label: "Logs", icon: <ScrollText size={20} /> },
];

function MainView({
  page,
  onAccounts,
  onPack,
}: {
  page: PageId | null;
  onAccounts: () => void;
  onPack: (p: string) => void;
}) {
  switch (page) {
    case "install":
      return <LauncherView />;
    case "legal":
      return <LegalView />;
    case "home":
      return <HomeView onAccounts={onAccounts} />;
    case "instances":
      return <InstancesView />;
    case "discover":
      return <DiscoverView />;
    case "modpacks":
      return <ModpacksView onPack={onPack} />;
    case "mods":
      return <ModsView />;
    case "performance":
      return <PerformanceView />;
    case "settings":
      return <SettingsView />;
    case "logs":
      return <LogsView />;
    default:
      return null;
  }
}

function StartupBlock() {
  const page = usePage();
  const error = page.loadError.value;
  return (
    <div class="startup">
      {error ? (
        <div class="startup-error">
          <TriangleAlert size={28} class="startup-icon" />
          <h2>Kavro Client could not start</h2>
          <p class="selectable">{error.message}</p>
          <Button tone="primary" label="Retry" onClick={() => void page.refresh()} />
        </div>
      ) : (
        <Spinner />
      )}
    </div>
  );
}

function TitleBar({
  update,
  installing,
  onUpdate,
  gated,
}: {
  update: string | null;
  installing: boolean;
  onUpdate: () => void;
  gated: boolean;
}) {
  const page = usePage();
  const boot = page.boot.value;
  const running = page.gameRunning.value;
  return (
    <header class="titlebar" inert={gated}>
      <div
        class="titlebar-drag"
        onMouseDown={(e) => {
          if (e.button === 0 && e.detail === 1) void shell.startDrag().catch(() => undefined);
        }}
        onDblClick={() => void shell.toggleMaximize().catch(() => undefined)}
      >
        <LogoMark size={16} />
        <span class="titlebar-name">KAVRO CLIENT</span>
        <span class="titlebar-version">{boot?.version}</span>
      </div>
      {update ? (
        <button
          type="button"
          class="update-pill"
          disabled={installing || running}
          title={running ? "Close Minecraft to update" : "Install and restart"}
          onClick={onUpdate}
        >
          <Download size={13} />
          <span>{installing ? "Updating…" : `Update to ${update}`}</span>
        </button>
      ) : null}
      {running ? (
        <div class="running-pill">
          <span class="dot ok" />
          <span>Minecraft running</span>
        </div>
      ) : null}
      <div class="window-buttons">
        <button
          type="button"
          class="window-btn"
          aria-label="Minimize"
          title="Minimize"
          onClick={() => void shell.minimize().catch(() => undefined)}
        >
          <Minus size={15} />
        </button>
        <button
          type="button"
          class="window-btn"
          aria-label="Maximize"
          title="Maximize"
          onClick={() => void shell.toggleMaximize().catch(() => undefined)}
        >
          <Square size={12} />
        </button>
        <button type="button" class="window-btn close" aria-label="Close" title="Close" onClick={page.closeWindow}>
          <X size={16} />
        </button>
      </div>
    </header>
  );
}

function Rail() {
  const page = usePage();
  const boot = page.boot.value;
  const current = page.page.value;
  const active = boot?.accounts.accounts.find((a) => a.uuid === boot.accounts.active);
  const warn = !active || active.needs_sign_in;
  return (
    <nav class="rail" aria-label="Main">
      <LogoMark size={46} class="rail-logo" />
      {NAV.map((n) => (
        <button
          type="button"
          key={n.id}
          class={cx("rail-btn", current === n.id && "on")}
          aria-label={n.label}
          aria-current={current === n.id ? "page" : undefined}
          data-tip={n.label}
          onClick={() => page.setPage(n.id)}
        >
          {n.icon}
          <span class="rail-tip">{n.label}</span>
        </button>
      ))}
      <div class="rail-gap" />
      <button
        type="button"
        class={cx("account-btn", warn && "warn")}
        title={active ? active.name : "Sign in"}
        aria-label={active ? active.name : "Sign in"}
        onClick={() => page.setAccountsOpen(true)}
      >
        {active ? (
          <Avatar account={active} size={40} class="rail-avatar" fallback={<AvatarInitial account={active} />} />
        ) : (
          <User size={18} />
        )}
      </button>
    </nav>
  );
}

function TaskBar() {
  const page = usePage();
  const tasks = [...page.tasks.value.values()].slice(0, 3);
  if (tasks.length === 0) return null;
  const instances = page.boot.value?.instances ?? [];
  return (
    <div class="taskbar">
      {tasks.map((t) => {
        const name = t.instance ? (instances.find((i) => i.id === t.instance)?.name ?? t.instance) : null;
        return (
          <div class="task" key={t.id}>
            <span class="task-label">
              {taskLabel(t.kind)}
              {name !== null ? ` · ${name}` : ""}
            </span>
            <ProgressBar progress={t.progress} compact />
            <button
              type="button"
              class="icon-btn"
              title="Cancel"
              aria-label="Cancel"
              onClick={() => void commands.taskCancel(t.id).catch(() => undefined)}
            >
              <X size={14} />
            </button>
          </div>
        );
      })}
    </div>
  );
}

function Toasts() {
  const page = usePage();
  const selectedId = page.selected.value?.id ?? null;
  // Above a view's sticky bar while it shows, so no toast covers its Save.
  const floor = page.toastFloor.value;
  return (
    <div class="toast-stack" aria-live="polite" style={floor > 0 ? { bottom: `${floor}px` } : undefined}>
      {page.toasts.value.map((t) => (
        <div class={cx("toast", `toast-${t.tone}`)} key={t.id} role={t.tone === "error" ? "alert" : "status"}>
          <div class="toast-icon">
            {t.tone === "error" ? (
              <TriangleAlert size={16} />
            ) : t.tone === "success" ? (
              <Check size={16} />
            ) : (
              <Info size={16} />
            )}
          </div>
          <div class="toast-body">
            <div class="toast-title">{t.title}</div>
            {t.detail ? <div class="toast-detail">{t.detail}</div> : null}
            {t.error ? (
              <ErrorActions error={t.error} instanceId={selectedId} onSignIn={() => page.setAccountsOpen(true)} />
            ) : null}
          </div>
          <button
            type="button"
            class="icon-btn"
            aria-label="Dismiss"
            title="Dismiss"
            onClick={() => page.dismiss(t.id)}
          >
            <X size={14} />
          </button>
        </div>
      ))}
    </div>
  );
}

export function Frame() {
  const page = usePage();
  const [dragging, setDragging] = useState(false);
  const [update, setUpdate] = useState<string | null>(null);
  const [packPath, setPackPath] = useState<string | null>(null);

  // Re-check for a program update whenever the update settings change.
  const [updateKey, setUpdateKey] = useState<string | null>(null);
  useSignalEffect(() => {
    const s = page.boot.value?.settings;
    setUpdateKey(s ? JSON.stringify([s.update_url, s.auto_update_check]) : null);
  });
  useCommand(
    () => {
      const s = page.boot.peek()?.settings;
      return s && s.auto_update_check && s.update_url ? commands.updateCheck() : null;
    },
    // The key stands for the settings read here.
    [updateKey],
    (r) => setUpdate(r.available ?? null),
  );

  const importFiles = async (paths: string[]) => {
    const inst = page.selected.peek();
    if (!inst) {
      page.toast({
        tone: "error",
        title: "Select an instance first",
        detail: "Dropped files are added to the selected instance.",
      });
      return;
    }
    const name = inst.name;
    let task: string;
    try {
      task = await commands.contentImportFiles(inst.id, paths);
    } catch (err) {
      page.fail("Import failed", err);
      return;
    }
    page.onTaskDone(task, (ev: TaskEvent) => {
      if (ev.error) return;
      const result = (ev.result ?? {}) as {
        added?: unknown[];
        identified?: unknown[];
        skipped?: Array<{ reason: string }>;
      };
      const added = result.added?.length ?? 0;
      const identified = result.identified?.length ?? 0;
      const details = [
        identified > 0 ? `${identified} matched to upstream projects` : "",
        skippedText(result.skipped) ?? "",
      ];
      const detail = details.filter((d) => d !== "").join(". ");
      page.toast({
        tone: result.skipped?.length ? "info" : "success",
        title: `Imported ${countOf(added, "file")} into ${name}`,
        ...(detail ? { detail } : {}),
      });
    });
  };

  const onDrop = async (paths: string[]) => {
    const plan = planDrop(paths);
    if (plan.kind === "pack") setPackPath(plan.path);
    else if (plan.kind === "inspect") {
      try {
        await commands.packInspect(plan.path);
        setPackPath(plan.path);
      } catch {
        await importFiles([plan.path]);
      }
    } else if (plan.kind === "import") await importFiles(plan.paths);
  };

  useEffect(() => {
    const stopNative = listen("drag_drop", (payload) => {
      const p = payload as DragDropPayload;
      if (p.type === "enter" || p.type === "over") setDragging(true);
      else if (p.type === "leave") setDragging(false);
      else if (p.type === "drop") {
        setDragging(false);
        void onDrop(p.paths ?? []);
      }
    });
    // The page's own drag events show the overlay; the paths only come from the shell.
    const hasFiles = (e: DragEvent) => !!e.dataTransfer && Array.from(e.dataTransfer.types).includes("Files");
    const over = (e: DragEvent) => {
      if (!hasFiles(e)) return;
      e.preventDefault();
      setDragging(true);
    };
    const leave = (e: DragEvent) => {
      if (e.relatedTarget === null) setDragging(false);
    };
    const drop = (e: DragEvent) => {
      if (!hasFiles(e)) return;
      e.preventDefault();
      setDragging(false);
    };
    window.addEventListener("dragenter", over);
    window.addEventListener("dragover", over);
    window.addEventListener("dragleave", leave);
    window.addEventListener("drop", drop);
    return () => {
      stopNative();
      window.removeEventListener("dragenter", over);
      window.removeEventListener("dragover", over);
      window.removeEventListener("dragleave", leave);
      window.removeEventListener("drop", drop);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the listeners are set once; the drop handler reads only the store and state setters
  }, []);

  const boot = page.boot.value;
  if (!boot) return <StartupBlock />;

  const selected = page.selected.value;
  // Until the terms are accepted nothing behind the gate is shown, reachable or asking the catalogues.
  const gated = boot.settings.accepted_terms !== TERMS_VERSION;
  return (
    <div class="shell">
      <TitleBar
        update={update}
        installing={page.updateInstalling.value}
        onUpdate={() => void page.updateInstall()}
        gated={gated}
      />
      <div class="app" inert={gated}>
        <Rail />
        <main class="main">
          <div class="main-view" key={page.page.value ?? ""}>
            {gated ? null : (
              <MainView page={page.page.value} onAccounts={() => page.setAccountsOpen(true)} onPack={setPackPath} />
            )}
          </div>
          <TaskBar />
        </main>
      </div>
      <TermsGate />
      {page.accountsOpen.value ? <AccountsDialog onClose={() => page.setAccountsOpen(false)} /> : null}
      {packPath ? <ImportModpackDialog path={packPath} onClose={() => setPackPath(null)} /> : null}
      {dragging ? <div class="drop-overlay">{dropOverlayText(selected?.name)}</div> : null}
      <Toasts />
    </div>
  );
}
