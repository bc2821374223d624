// The page's first script, kept tiny: it sends `bootstrap` before the rest of the page is fetched, parsed and run,
// so the core answers while the page loads instead of after.
import { invokeAhead } from "./bridge/bridge";

invokeAhead("bootstrap");

import("./main").catch((err: unknown) => {
  // Only a broken build gets here; say so rather than leave the window blank.
  console.error("the page failed to load", err);
  const root = document.getElementById("root");
  if (root) root.textContent = `Kavro Client could not start: ${String(err)}`;
});
