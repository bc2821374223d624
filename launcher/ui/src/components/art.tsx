// Instance tiles, pixel sprites and the seeded landscape behind page headers.

import { useMemo } from "preact/hooks";
import { assetUrl } from "../bridge/bridge";
import {
  buildScenery,
  coverFor,
  coverPath,
  rectsToPaths,
  SKY_STOPS,
  spriteCells,
  spriteOrDefault,
  type IconInstance,
} from "../lib/sprites";
import { cx } from "./ui";

export function spriteBackground(id: string): string {
  const sp = spriteOrDefault(id);
  return [
    `radial-gradient(120% 120% at 0% 0%, ${sp.accent}40, transparent 60%)`,
    `radial-gradient(90% 90% at 100% 100%, ${sp.accent}22, transparent 70%)`,
    sp.dark,
  ].join(", ");
}

export function SpriteIcon({ id, class: extra }: { id: string; class?: string }) {
  const paths = useMemo(
    () => rectsToPaths(spriteCells(spriteOrDefault(id)).map((c) => ({ x: c.x, y: c.y, w: 1, h: 1, fill: c.fill }))),
    [id],
  );
  return (
    <svg class={cx("sprite", extra)} viewBox="-2 -2 16 16" shape-rendering="crispEdges" aria-hidden="true">
      {paths.map((p, i) => (
        <path key={i} d={p.d} fill={p.fill} />
      ))}
    </svg>
  );
}

export function InstanceCover({
  instance,
  dataDir,
  class: extra,
}: {
  instance: IconInstance;
  dataDir: string;
  class?: string;
}) {
  const choice = coverFor(instance);
  if (choice.kind === "file") {
    return (
      <div class={cx("instance-cover", "photo", extra)}>
        <img src={assetUrl(coverPath(dataDir, instance.id, choice.file), choice.stamp)} alt="" draggable={false} />
      </div>
    );
  }
  return (
    <div class={cx("instance-cover", extra)} style={{ background: spriteBackground(choice.sprite) }}>
      <SpriteIcon id={choice.sprite} />
    </div>
  );
}

let sceneryCounter = 0;

export function Scenery({
  seed = 7,
  mascot = true,
  class: extra,
}: {
  seed?: number;
  mascot?: boolean;
  class?: string;
}) {
  const paths = useMemo(() => rectsToPaths(buildScenery(seed, mascot)), [seed, mascot]);
  // Gradient ids are document-wide; each picture gets its own.
  const gradientId = useMemo(() => `sky-${++sceneryCounter}`, []);
  return (
    <svg
      class={cx("scenery", extra)}
      viewBox="0 0 320 120"
      preserveAspectRatio="xMidYMax slice"
      shape-rendering="crispEdges"
      aria-hidden="true"
    >
      <defs>
        <linearGradient id={gradientId} x1="0" y1="0" x2="0" y2="1">
          {SKY_STOPS.map(([offset, color]) => (
            <stop key={offset} offset={offset} stop-color={color} />
          ))}
        </linearGradient>
      </defs>
      <rect x="0" y="0" width="320" height="120" fill={`url(#${gradientId})`} />
      {paths.map((p, i) => (
        <path key={i} d={p.d} fill={p.fill} fill-opacity={p.opacity} />
      ))}
    </svg>
  );
}
