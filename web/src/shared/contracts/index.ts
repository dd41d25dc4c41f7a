// The shared contracts: the fixed vocabulary that the cloud service and the
// pages agree on. Constant data and pure functions only.
export * from "./brand";
export * from "./dictation";
export * from "./fieldRules";
export * from "./images";
export * from "./models";
export * from "./permissions";
export * from "./product";
export * from "./requests";
export * from "./statuses";
export * from "./text";
export * from "./tools";
export * from "./walkthrough";
