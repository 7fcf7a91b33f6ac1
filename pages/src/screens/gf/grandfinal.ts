// The Grand Final section's model: the service calls, the records as the screens read them and
// the pure rules every Grand Final screen applies. Rules take the records and the current time
// and are recomputed by the screens on every change.

export * from "./model/dates";
export * from "./model/registration";
export * from "./model/payments";
export * from "./model/service";
