// Hands the updates page to the page chain.
#pragma once

// Registers the updates page; called after the wizard's pages, so this page is the one shown.
void RegisterUpdatesPages();
