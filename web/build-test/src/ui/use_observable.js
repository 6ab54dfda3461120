import { useEffect, useState } from "preact/hooks";
function useObservable(observable) {
  const [value, setValue] = useState(() => observable.get());
  useEffect(() => {
    setValue(() => observable.get());
    return observable.subscribe((next) => setValue(() => next));
  }, [observable]);
  return value;
}
export {
  useObservable
};
