import "@fontsource-variable/inter";
import "./styles/theme.css";
import "./styles/components.css";
import "./styles/frame.css";
import "./styles/views.css";
import { render } from "preact";
import { useEffect, useMemo } from "preact/hooks";
import { installInputRules } from "./frame/input";
import { ContextMenu } from "./frame/ContextMenu";
import { Frame } from "./frame/Frame";
import { PageContext } from "./state/context";
import { PageStore } from "./state/store";

function App() {
  const store = useMemo(() => new PageStore(), []);
  useEffect(() => {
    store.start();
    return () => store.stop();
  }, [store]);
  return (
    <PageContext.Provider value={store}>
      <Frame />
      <ContextMenu />
    </PageContext.Provider>
  );
}

installInputRules();
render(<App />, document.getElementById("root") as HTMLElement);
