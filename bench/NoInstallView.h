// The install engine's view with nothing to show, for the benchmarks that run the engine.
#pragma once
#include <string>

#include "UfrmWnd5.h"

struct NoInstallView : InstallView {
    void ShowFile(const std::string&) override {}
    void SetProgressMax(int) override {}
    void StepProgress() override {}
    void Log(const std::string&) override {}
    void FinishInstall() override {}
};
