import "@fontsource-variable/inter";
import "./styles/theme.css";
import "./styles/components.css";
import "./styles/frame.css";
import "./styles/views.css";
import "./styles/home.css";
import "./styles/library.css";
import "./styles/settings.css";
import "./styles/tuning.css";
import "./styles/catalogue.css";
import { render } from "preact";
import { releaseEvents } from "./bridge/bridge";
import { installInputRules } from "./frame/input";
import { ContextMenu } from "./frame/ContextMenu";
import { Frame } from "./frame/Frame";
import { PageContext } from "./state/context";
import { PageStore } from "./state/store";

// The store lives as long as the page and starts before the first render; its first `bootstrap` takes the reply
// the entry script asked for ahead of this module.
const store = new PageStore();

function App() {
  return (
    <PageContext.Provider value={store}>
      <Frame />
      <ContextMenu />
    </PageContext.Provider>
  );
}

installInputRules();
store.start();
releaseEvents();
render(<App />, document.getElementById("root") as HTMLElement);
