#include "URarExtract.h"

#include "ArchivePassword.h"
#include "DFUnRar.h"
#include "SetupState.h"
#include "TextCipher.h"

bool ExtractRarWith(TDFUnRar& component, const std::string& archive)
{
    component.Password = DecipherString(EncipheredArchivePassword);
    component.FileName = archive;
    component.OverrideEvent = OR_ALWAYS;
    component.Directory = InstallDir;
    component.SetMode(DFRAR_EXTRACT);

    // Count the reports on the way through, then give the handler back as it was.
    int reports = 0;
    TRarErrorEvent previous = component.OnError;
    component.OnError = [&reports, previous](TDFUnRar* sender, const std::string& message, int id) {
        ++reports;
        if (previous)
            previous(sender, message, id);
    };
    struct Restore {
        TDFUnRar& c;
        TRarErrorEvent& handler;
        ~Restore() { c.OnError = std::move(handler); }
    } restore{component, previous};

    component.Extract();
    return reports == 0 && component.LastExtractComplete();
}
