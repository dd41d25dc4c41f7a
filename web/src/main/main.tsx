import { mount } from "../shared/mount";
import { applyTheme } from "../shared/ui/theme";
import { MainController } from "./controller/mainController";
import { App } from "./App";
import { ControllerContext } from "./ui/controllerContext";

applyTheme();
const controller = new MainController();

mount(
  "root",
  <ControllerContext.Provider value={controller}>
    <App controller={controller} />
  </ControllerContext.Provider>,
);
