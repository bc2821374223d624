import { createContext } from "preact";
import { useContext } from "preact/hooks";
import type { PageStore } from "./store";

export const PageContext = createContext<PageStore | null>(null);

export function usePage(): PageStore {
  const store = useContext(PageContext);
  if (!store) throw new Error("usePage outside the page state");
  return store;
}
