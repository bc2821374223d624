// The big Play button of the home stage and of an instance's banner, and the instance's install badge.

import { LogIn, Play, Square } from "lucide-preact";
import type { Instance } from "../bridge/types";
import { commands } from "../state/commands";
import type { PageStore } from "../state/store";
import { Badge, cx } from "./ui";

export function PlayButton(props: {
  size: "home" | "banner";
  label: string;
  running: boolean;
  // The button opens the sign-in rather than starting the game: no play mark on it.
  signIn?: boolean;
  disabled: boolean;
  title?: string;
  onClick: () => void;
}) {
  const iconSize = props.size === "home" ? 20 : 16;
  const icon = props.running ? (
    <Square size={iconSize} fill="currentColor" />
  ) : props.signIn ? (
    <LogIn size={iconSize} />
  ) : (
    <Play size={iconSize} fill="currentColor" />
  );
  return (
    <button
      type="button"
      class={cx("play-btn", `play-${props.size}`, props.running && "running")}
      disabled={props.disabled}
      title={props.title}
      onClick={props.onClick}
    >
      {icon}
      <span class="play-label">{props.label}</span>
    </button>
  );
}

export function InstallStateBadge({ instance, running }: { instance: Instance; running: boolean }) {
  if (running) return <Badge text="Running" tone="success" />;
  const state = instance.state ?? { status: "new" };
  switch (state.status) {
    case "ready":
      return <Badge text="Ready" tone="success" />;
    case "installing":
      return <Badge text="Interrupted" tone="warn" />;
    case "incomplete":
      return <Badge text="Incomplete" tone="warn" title={state.reason} />;
    case "unsupported_loader":
      return <Badge text={`${state.loader ?? ""} unsupported`} tone="error" />;
    default:
      return <Badge text="Not installed" />;
  }
}

export async function stopGame(page: Pick<PageStore, "fail">, id: string): Promise<void> {
  try {
    await commands.stopGame(id);
  } catch (err) {
    page.fail("Could not stop the game", err);
  }
}
