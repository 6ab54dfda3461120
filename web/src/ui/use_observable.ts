// Renders a component again whenever an observable changes.
import { useEffect, useState } from "preact/hooks";

import type { Observable } from "../core/observable.js";

export function useObservable<T>(observable: Observable<T>): T {
  // Values may be functions (the translator), so both the initial value and updates are
  // wrapped: a bare function would be taken as an initialiser or updater.
  const [value, setValue] = useState<T>(() => observable.get());
  useEffect(() => {
    setValue(() => observable.get());
    return observable.subscribe((next) => setValue(() => next));
  }, [observable]);
  return value;
}
