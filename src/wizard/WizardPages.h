// Hands the wizard's pages to the page chain.
#pragma once

void RegisterWizardPages();
