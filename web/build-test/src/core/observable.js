class Observable {
  constructor(initial) {
    this.listeners = /* @__PURE__ */ new Set();
    this.current = initial;
  }
  get() {
    return this.current;
  }
  set(value) {
    if (Object.is(value, this.current)) {
      return;
    }
    this.current = value;
    for (const listener of [...this.listeners]) {
      listener(value);
    }
  }
  update(change) {
    this.set(change(this.current));
  }
  subscribe(listener) {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }
}
export {
  Observable
};
