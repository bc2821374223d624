// What the Play buttons and the home status line show for one instance, from its record, its running task
// and its game state. Pure, so the rules can be checked without drawing anything.

import type { Account, AccountsFile, Instance } from "../bridge/types";
import { formatAgo, loaderLabel } from "../lib/format";
import { taskLabel, type GameEntry, type TaskEntry } from "./model";

export type Dot = "none" | "busy" | "ok" | "err" | "warn";

export interface PlayContext {
  instance: Instance | null;
  task: TaskEntry | undefined;
  game: GameEntry | undefined;
}

export function gameRuns(game: GameEntry | undefined): boolean {
  return game?.status === "running";
}

// A task that is not the running game's holds the instance; an unsupported loader always does.
export function playLocked({ instance, task, game }: PlayContext): boolean {
  if (!instance) return false;
  return (!!task && !gameRuns(game)) || instance.state?.status === "unsupported_loader";
}

export function homeStatus(
  { instance, task, game }: PlayContext,
  nowMs: number = Date.now(),
): { dot: Dot; text: string } {
  if (!instance) return { dot: "none", text: "Create an instance to get started" };
  if (task) {
    const stage = task.progress?.stage;
    return { dot: "busy", text: stage ? `${taskLabel(task.kind)} · ${stage}` : taskLabel(task.kind) };
  }
  if (gameRuns(game)) {
    return {
      dot: "ok",
      text:
        game?.readyMs !== undefined
          ? `In game · loaded in ${(game.readyMs / 1000).toFixed(1)}s`
          : "Starting Minecraft…",
    };
  }
  if (game?.status === "exited" && game.crash) return { dot: "err", text: "Last session crashed" };
  const state = instance.state ?? { status: "new" };
  switch (state.status) {
    case "ready":
      return { dot: "ok", text: `Ready · last played ${formatAgo(instance.last_played, nowMs)}` };
    case "installing":
      return { dot: "warn", text: "Previous install was interrupted · Play resumes it" };
    case "incomplete":
      return { dot: "warn", text: state.reason ?? "" };
    case "unsupported_loader":
      return { dot: "err", text: `${state.loader ?? ""} is not supported yet` };
    default:
      return { dot: "none", text: firstLaunchText(instance) };
  }
}

// What the first launch of a new instance installs: only the loader and mods it really has.
export function firstLaunchText(instance: Instance): string {
  if (instance.loader === "vanilla") return "First launch installs Minecraft";
  const loader = loaderLabel(instance.loader);
  return (instance.perf_profiles ?? []).length > 0
    ? `First launch installs Minecraft, ${loader} and the performance mods`
    : `First launch installs Minecraft and ${loader}`;
}

// The account a launch of the instance plays with: its own while listed, else the launcher's active one.
export function boundAccount(instance: Instance | null, accounts: AccountsFile): Account | undefined {
  if (!instance?.account) return undefined;
  return accounts.accounts.find((a) => a.uuid === instance.account);
}

export function playAccount(instance: Instance | null, accounts: AccountsFile): Account | undefined {
  return boundAccount(instance, accounts) ?? accounts.accounts.find((a) => a.uuid === accounts.active);
}

export function homePlayLabel(ctx: PlayContext, hasAccount: boolean): string {
  if (!ctx.instance) return "CREATE";
  if (gameRuns(ctx.game)) return "STOP";
  if (ctx.task) return "WORKING";
  return hasAccount ? "PLAY" : "SIGN IN";
}

export function instancePlayLabel(ctx: PlayContext): string {
  if (gameRuns(ctx.game)) return "STOP";
  return ctx.task ? "WORKING" : "PLAY";
}
