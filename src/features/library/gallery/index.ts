export {
  InspectorProvider,
  useInspector,
  type InspectorState,
  type InspectorTarget,
  type InspectorValue,
} from "./InspectorProvider";
