// Commands that several views share, with their argument keys; other commands are called directly.

import { invoke, shell } from "../bridge/bridge";
import type {
  CategoryEntry,
  CrashReport,
  Instance,
  JavaInstall,
  LogFile,
  MemoryPlan,
  OfficialStatus,
  PackInfo,
  PacksView,
  ParsedUrl,
  PerfManifest,
  PerformanceData,
  PerformanceSummary,
  Preset,
  PresetApplyResult,
  ProjectDetails,
  ProjectVersion,
  SearchAnswer,
  SearchQuery,
  Screenshot,
  Server,
  Settings,
  StackPreview,
  UpdateCheck,
  World,
} from "../bridge/types";
import { OPEN_FAILED_EVENT } from "./store";

// A name's bytes go beside its text when an answer gave them (a name that is not UTF-8); an undefined argument is
// left out of the call.
export const commands = {
  settingsSave: (settings: Settings) => invoke<Settings>("settings_save", { settings }),
  memoryPlan: (workload: unknown) => invoke<MemoryPlan>("memory_plan", { workload }),
  minecraftVersions: (snapshots: boolean) => invoke<string[]>("minecraft_versions", { snapshots }),
  instanceCreate: (spec: unknown) => invoke<Instance>("instance_create", { spec }),
  instanceUpdate: (instance: unknown) => invoke<Instance>("instance_update", { instance }),
  instanceDuplicate: (id: string, name: string) => invoke<Instance>("instance_duplicate", { id, name }),
  instanceDelete: (id: string) => invoke("instance_delete", { id }),
  instanceIconSet: (id: string, file: string | null) => invoke<Instance>("instance_icon_set", { id, file }),
  instanceInstall: (id: string) => invoke<string>("instance_install", { id }),
  packResume: (id: string) => invoke<string>("pack_resume", { id }),
  serversList: (id: string) => invoke<Server[]>("servers_list", { id }),
  serversAdd: (id: string, name: string, address: string) => invoke<Server[]>("servers_add", { id, name, address }),
  serversRemove: (id: string, address: string) => invoke<Server[]>("servers_remove", { id, address }),
  worldsList: (id: string) => invoke<World[]>("worlds_list", { id }),
  worldPlay: (id: string, world: World) =>
    invoke<string>("world_play", { id, folder: world.folder, folder_bytes: world.folder_bytes }),
  worldBackup: (id: string, world: World) =>
    invoke<string>("world_backup", { id, folder: world.folder, folder_bytes: world.folder_bytes }),
  worldDelete: (id: string, world: World) =>
    invoke("world_delete", { id, folder: world.folder, folder_bytes: world.folder_bytes }),
  screenshotsList: (id: string) => invoke<Screenshot[]>("screenshots_list", { id }),
  screenshotDelete: (id: string, shot: Screenshot) =>
    invoke("screenshot_delete", { id, name: shot.name, name_bytes: shot.name_bytes }),
  packsView: (id: string) => invoke<PacksView>("packs_view", { id }),
  resourcepacksSet: (id: string, active: string[]) => invoke<PacksView>("resourcepacks_set", { id, active }),
  shaderSet: (id: string, file: string | null) => invoke<PacksView>("shader_set", { id, file }),
  taskCancel: (id: string) => invoke("task_cancel", { id }),
  launchGame: (id: string, demo = false, server: string | null = null) =>
    invoke<string>("launch_game", { id, demo, server }),
  stopGame: (id: string) => invoke("stop_game", { id }),
  logStream: (enabled: boolean) => invoke("log_stream", { enabled }),
  logFiles: (id: string) => invoke<LogFile[]>("log_files", { id }),
  gameLog: (id: string) => invoke<string[]>("game_log", { id }),
  readLog: (path: string, pathBytes?: string) => invoke<string>("read_log", { path, path_bytes: pathBytes }),
  lastCrash: (id: string) => invoke<CrashReport | null>("last_crash", { id }),
  crashAnalyze: (id: string) => invoke<CrashReport | null>("crash_analyze", { id }),
  crashDismiss: (id: string) => invoke("crash_dismiss", { id }),
  diagnostics: (id: string) => invoke<string>("diagnostics", { id }),
  instancePaths: (id: string) => invoke<Record<string, string>>("instance_paths", { id }),
  authCancel: () => invoke("auth_cancel"),
  updateCheck: () => invoke<UpdateCheck>("update_check"),
  updateInstall: () => invoke("update_install"),
  curseforgeKeySet: (key: string | null) => invoke<boolean>("curseforge_key_set", { key }),
  accountSelect: (uuid: string) => invoke("account_select", { uuid }),
  contentView: (id: string) => invoke("content_view", { id }),
  contentToggle: (id: string, key: string, enabled?: boolean, pinned?: boolean) =>
    invoke<string>("content_toggle", { id, key, enabled, pinned }),
  contentRepair: (id: string) => invoke<string>("content_repair", { id }),
  contentImportFiles: (id: string, files: string[]) => invoke<string>("content_import_files", { id, files }),
  search: (provider: string | null, query: SearchQuery) => invoke<SearchAnswer>("search", { provider, query }),
  planInstall: (id: string, requests: unknown[], optional: string[]) =>
    invoke("plan_install", { id, requests, optional }),
  planUpdate: (id: string, keys: string[] | null) => invoke("plan_update", { id, keys }),
  packInspect: (path: string) => invoke("pack_inspect", { path }),
  performanceView: (id: string) => invoke<PerformanceSummary>("performance_view", { id }),
  detectJava: () => invoke<JavaInstall[]>("detect_java"),
  authStart: (browser: boolean) =>
    invoke<{ code: { user_code: string; verification_uri: string } | null; window: boolean }>("auth_start", {
      browser,
    }),
  contentDiscardJournal: (id: string) => invoke<string | null>("content_discard_journal", { id }),
  contentRestoreKept: (id: string, path: string, pathBytes: string | undefined, sha1: string) =>
    invoke<null>("content_restore_kept", { id, path, path_bytes: pathBytes, sha1 }),
  contentRollback: (id: string, snapshot: string) => invoke<string>("content_rollback", { id, snapshot }),
  accountRemove: (uuid: string) => invoke("account_remove", { uuid }),
  categories: (provider: string, kind: string) => invoke<CategoryEntry[]>("categories", { provider, kind }),
  project: (provider: string, id: string) => invoke<ProjectDetails>("project", { provider, id }),
  projectVersions: (provider: string, id: string, minecraft: string | null, loader: string | null) =>
    invoke<ProjectVersion[]>("project_versions", { provider, id, minecraft, loader }),
  contentApply: (id: string, target: unknown, reason: string, base?: string) =>
    invoke<string>("content_apply", { id, target, reason, base: base ?? null }),
  planRemove: (id: string, key: string) => invoke("plan_remove", { id, key, prune: true }),
  planFix: (id: string) => invoke("plan_fix", { id }),
  contentImportManual: (id: string, file: string) => invoke<string>("content_import_manual", { id, file }),
};

// Never fails: a refusal becomes the page-wide "kavro-open-failed" event (the page state toasts it). `pathBytes`:
// the path's bytes when an answer gave them (a path that is not UTF-8).
export async function openPath(path: string, pathBytes?: string): Promise<void> {
  try {
    await invoke("open_path", { path, path_bytes: pathBytes });
  } catch (err) {
    openFailed(err);
  }
}

function openFailed(err: unknown): void {
  const detail =
    err && typeof err === "object" && "message" in err ? String((err as { message: unknown }).message) : String(err);
  window.dispatchEvent(new CustomEvent(OPEN_FAILED_EVENT, { detail }));
}

// One of an instance's folders by its key in `instance_paths` ("game", "saves", "resourcepacks", ...); never fails,
// like openPath.
export async function openInstanceFolder(id: string, key: string): Promise<void> {
  let paths: Record<string, string>;
  try {
    paths = await commands.instancePaths(id);
  } catch (err) {
    openFailed(err);
    return;
  }
  if (paths[key]) await openPath(paths[key], paths[`${key}_bytes`]);
}

export function openUrl(url: string): Promise<unknown> {
  return shell.openUrl(url);
}

// One file shown in its folder; `pathBytes` is the path's bytes as the core answered them, for a path that is not
// text (its text alone would name another file).
export function revealPath(path: string, pathBytes?: string): Promise<unknown> {
  return shell.reveal([path], pathBytes === undefined ? undefined : [pathBytes]);
}

export function openFileDialog(options: {
  multiple?: boolean;
  filters?: Array<{ name: string; extensions: string[] }>;
}): Promise<string | string[] | null> {
  return shell.fileDialog(options);
}

// The page writes to the clipboard itself; a refused write (WebKit without clipboard access)
// falls back to the document's copy command on a hidden field.
export async function writeClipboard(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // fall through
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.className = "clipboard-sink";
  document.body.appendChild(area);
  area.select();
  document.execCommand("copy");
  area.remove();
}

// Performance tuning, benchmarks and the official launcher profile.
export const perfCommands = {
  performanceView: (id: string) => invoke<PerformanceData>("performance_view", { id }),
  presetsList: () => invoke<Preset[]>("presets_list"),
  presetApply: (id: string, preset: string, resetOverrides: boolean) =>
    invoke<PresetApplyResult>("preset_apply", { id, preset, resetOverrides }),
  presetRestore: (id: string, backup: string) => invoke("preset_restore", { id, backup }),
  setOption: (id: string, key: string, value: string) => invoke("set_option", { id, key, value }),
  performanceManifest: (minecraft: string) => invoke<PerfManifest | null>("performance_manifest", { minecraft }),
  stackPreview: (id: string) => invoke<StackPreview>("performance_stack_preview", { id }),
  autotuneRun: (id: string, seconds: number) => invoke<string>("autotune_run", { id, seconds }),
  benchmarkRun: (id: string, seconds: number, label: string | null) =>
    invoke<string>("benchmark_run", { id, seconds, label }),
  benchmarkResults: <T>(id: string) => invoke<T[]>("benchmark_results", { id }),
  benchmarkDelete: (id: string, result: string) => invoke("benchmark_delete", { id, result }),
  officialStatus: () => invoke<OfficialStatus>("official_status"),
  officialInstall: (options: unknown) => invoke<string>("official_install", { options }),
  officialUninstall: () => invoke("official_uninstall"),
};

// Mod packs: inspection, import from a file or a catalogue, and the catalogue link reader.
export const packCommands = {
  packInspect: (path: string) => invoke<PackInfo>("pack_inspect", { path }),
  packInstall: (path: string, options: { name: string; exclude_optional: string[] }) =>
    invoke<string>("pack_install", { path, options }),
  packInstallRemote: (provider: string, project: string, version: string | null) =>
    invoke<string>("pack_install_remote", { provider, project, version, name: null }),
  parseUrl: (url: string) => invoke<ParsedUrl | null>("parse_url", { url }),
};
