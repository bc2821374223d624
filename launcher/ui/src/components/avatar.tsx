// Player heads from the avatar-image service.

import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import type { Account } from "../bridge/types";
import { avatarUrl } from "../config";
import { cx } from "./ui";

// A player head from the avatar service, shown once it has loaded; until then, or when it cannot load (offline),
// the fallback stands in its place and the image stays hidden, so no broken-image mark shows.
export function Avatar(props: { account: Account; size: number; class: string; fallback: ComponentChildren }) {
  const [loaded, setLoaded] = useState(false);
  useEffect(() => setLoaded(false), [props.account.uuid]);
  return (
    <>
      <img
        class={cx(props.class, !loaded && "pending")}
        hidden={!loaded}
        src={avatarUrl(props.account.uuid, props.size)}
        alt=""
        width={props.size}
        height={props.size}
        draggable={false}
        onLoad={() => setLoaded(true)}
        onError={() => setLoaded(false)}
      />
      {loaded ? null : props.fallback}
    </>
  );
}

// The first letter of the player's name, for where a head cannot be shown.
export function AvatarInitial(props: { account: Account; class?: string }) {
  return (
    <span class={cx("avatar-initial", props.class)} aria-hidden="true">
      {Array.from(props.account.name)[0]?.toUpperCase() ?? "?"}
    </span>
  );
}
