// The router keeps a screen's instance when only its route parameters change. Some screens hold
// everything they show, their timers, their event listeners and their answers in flight for one
// value of those parameters (one season, one arena), so for them a new value has to start the
// screen afresh: the old instance is unmounted, which drops its state, removes its listeners and
// leaves any late answer with nobody to write to.

import { defineComponent, h, type Component } from "vue";

/** The screen, drawn anew whenever one of the named route parameters changes. */
export function freshPerParams(screen: Component, params: readonly string[]): Component {
  return defineComponent({
    name: "FreshPerParams",
    inheritAttrs: false,
    props: Object.fromEntries(params.map((p) => [p, { type: String, required: true }])) as Record<string, { type: StringConstructor; required: true }>,
    setup(props, { attrs }) {
      return () => {
        const values = params.map((p) => props[p] as string);
        return h(screen, { ...attrs, ...props, key: JSON.stringify(values) });
      };
    },
  });
}
