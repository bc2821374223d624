// The header most full-page views open with, its stat tiles and the tab strip below it.

import type { ComponentChildren } from "preact";
import { Scenery } from "./art";
import { cx } from "./ui";

export function PageHero(props: {
  seed: number;
  eyebrow: ComponentChildren;
  title: ComponentChildren;
  body?: ComponentChildren;
  actions?: ComponentChildren;
  stats?: ComponentChildren;
  // The low header of a page whose list matters more than its introduction.
  compact?: boolean;
}) {
  return (
    <header class={cx("page-hero", props.compact && "compact")}>
      <Scenery seed={props.seed} mascot={false} class="page-hero-scene" />
      <div class="page-hero-shade" />
      <div class="page-hero-row">
        <div class="page-hero-copy">
          <div class="eyebrow">{props.eyebrow}</div>
          <h1>{props.title}</h1>
          {props.body ? <p>{props.body}</p> : null}
        </div>
        {props.actions ? <div class="page-hero-actions">{props.actions}</div> : null}
      </div>
      {props.stats ? <div class="page-hero-stats">{props.stats}</div> : null}
    </header>
  );
}

export type StatTone = "accent" | "good" | "warn";

export function HeroStat(props: {
  label: ComponentChildren;
  value: ComponentChildren;
  sub?: ComponentChildren;
  tone?: StatTone;
}) {
  return (
    <div class={cx("hero-stat", props.tone && `tone-${props.tone}`)}>
      <div class="hero-stat-label">{props.label}</div>
      <div class="hero-stat-value">{props.value}</div>
      {props.sub ? <div class="hero-stat-sub">{props.sub}</div> : null}
    </div>
  );
}

export interface PageTab<T extends string> {
  value: T;
  label: ComponentChildren;
  icon?: ComponentChildren;
  count?: number;
}

export function PageTabs<T extends string>(props: {
  value: T;
  onChange: (value: T) => void;
  items: ReadonlyArray<PageTab<T>>;
}) {
  return (
    <div class="page-tabs tabs" role="tablist">
      {props.items.map((item) => (
        <button
          type="button"
          role="tab"
          key={item.value}
          aria-selected={item.value === props.value}
          class={cx("tab", item.value === props.value && "on")}
          onClick={() => props.onChange(item.value)}
        >
          {item.icon}
          <span>{item.label}</span>
          {item.count !== undefined && item.count !== null ? <span class="tab-count">{item.count}</span> : null}
        </button>
      ))}
    </div>
  );
}
