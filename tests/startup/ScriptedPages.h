// Scripted pages for the page chain: each closes itself with the next scripted result.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include "PageChain.h"

struct PageVisit {
    PageId page;
    int manifestSections;  // InstalledManifest's section count when the page opened (-1: none)
};

class PageScript {
public:
    // Registers a scripted page for every id.
    PageScript();
    ~PageScript();
    // Results handed out in order; when they run out a page closes its window (result 0).
    std::deque<int> results;
    std::vector<PageVisit> visits;
    std::vector<PageId> Pages() const;
};
