import { mount } from "../shared/mount";
import { applyTheme } from "../shared/ui/theme";
import { AssistantPanel } from "./AssistantPanel";

applyTheme();
mount("assistant", <AssistantPanel />);
