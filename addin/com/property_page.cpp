// The component's property page in 1C's settings dialog: a dialog with the component's
// name and version. Apply hands the Enabled flag back through IPropertyLink, so 1C
// receives the "Компонента"/"Включение" event.
#include <new>

#include "com/addin.h"
#include "com/guard.h"
#include "com/names.h"
#include "res/resource.h"

namespace {
// Pixel size of the page: its dialog units in the dialog's font, as the dialog manager
// computes them (average width of the Latin letters, and the font's height).
SIZE PageSize() {
  // Without a screen DC the page falls back to fixed base units of 6 by 13, giving 390 by 250
  // pixels.
  const int widthDlu = 260, heightDlu = 154;
  SIZE size = {widthDlu * 6 / 4, heightDlu * 13 / 8};
  HDC dc = GetDC(nullptr);
  if (!dc) return size;
  // An 8-point height in pixels: at 96 dpi MulDiv(8, 96, 72) gives 12, and the negative sign asks
  // for character height.
  HFONT font = CreateFontW(-MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL,
                           FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, L"MS Sans Serif");
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  TEXTMETRICW metrics;
  SIZE extent;
  static const wchar_t letters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  if (GetTextMetricsW(dc, &metrics) && GetTextExtentPoint32W(dc, letters, 52, &extent)) {
    // extent.cx/26 is twice the average letter width, so adding 1 and halving rounds it: a width
    // of 312 gives 12, then 6.
    int baseX = (extent.cx / 26 + 1) / 2, baseY = metrics.tmHeight;
    // A dialog unit is a quarter of the base unit across and an eighth of it down: with base units
    // 6 and 13, 260 by 154 units become 390 by 250 pixels.
    size.cx = MulDiv(widthDlu, baseX, 4);
    size.cy = MulDiv(heightDlu, baseY, 8);
  }
  // The old font goes back into the DC before the new one is deleted, since a font still selected
  // into a DC must not be deleted.
  if (old) SelectObject(dc, old);
  if (font) DeleteObject(font);
  ReleaseDC(nullptr, dc);
  return size;
}
}  // namespace

INT_PTR CALLBACK PropertyPageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return Guarded(INT_PTR(FALSE), [&]() -> INT_PTR {
    // The CAddIn pointer is stored at WM_INITDIALOG, so messages that arrive before it see null.
    CAddIn* page = reinterpret_cast<CAddIn*>(GetWindowLongPtrW(window, DWLP_USER));
    switch (message) {
      case WM_INITDIALOG: {
        // lParam is the this pointer that Activate passed to CreateDialogParamW.
        page = reinterpret_cast<CAddIn*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        page->pageWindow = window;
        page->ReadPageObjects();
        // Reading the objects is not an edit, so the page starts out clean.
        page->pageDirty = FALSE;
        if (page->pageSite) page->pageSite->OnStatusChange(PROPPAGESTATUS_CLEAN);
        return TRUE;
      }
      case WM_COMMAND:
        // Any button click marks the page dirty and reports this to the site.
        if (page && HIWORD(wParam) == BN_CLICKED) {
          page->pageDirty = TRUE;
          if (page->pageSite) page->pageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
        }
        return TRUE;
      case WM_DESTROY:
        // Clearing pageWindow lets a later Activate create the dialog again.
        if (page) page->pageWindow = nullptr;
        return FALSE;
    }
    return FALSE;
  });
}

// The page shows the state of the first object it edits.
void CAddIn::ReadPageObjects() {
  // Only the first object that answers IPropertyLink is read; objects without it are skipped.
  for (ULONG i = 0; i < pageObjectCount; ++i) {
    IPropertyLink* link = nullptr;
    if (pageObjects[i] &&
        SUCCEEDED(pageObjects[i]->QueryInterface(IID_IPropertyLink, reinterpret_cast<void**>(&link)))) {
      link->get_Enabled(&pageEnabled);
      link->Release();
      return;
    }
  }
}

// Each object was AddRef'd by SetObjects; with none set, the loop and delete[] on null do nothing.
void CAddIn::ReleasePageObjects() {
  for (ULONG i = 0; i < pageObjectCount; ++i)
    if (pageObjects[i]) pageObjects[i]->Release();
  delete[] pageObjects;
  pageObjects = nullptr;
  pageObjectCount = 0;
}

STDMETHODIMP CAddIn::SetPageSite(IPropertyPageSite* site) {
  // The new site is AddRef'd before the old one is released, so passing the same site twice keeps
  // it alive.
  if (site) site->AddRef();
  if (pageSite) pageSite->Release();
  pageSite = site;
  return S_OK;
}

STDMETHODIMP CAddIn::Activate(HWND parent, LPCRECT rect, BOOL) {
  return Guarded(HRESULT(E_OUTOFMEMORY), [&]() -> HRESULT {
    // A page that is already open is kept rather than created twice.
    if (pageWindow) return S_OK;
    HWND window = CreateDialogParamW(AddInModule(), MAKEINTRESOURCEW(IDD_PROPPAGE), parent,
                                     PropertyPageProc, reinterpret_cast<LPARAM>(this));
    // CreateDialogParamW sends WM_INITDIALOG before it returns, so pageWindow is already set when
    // Move runs.
    if (!window) return E_FAIL;
    if (rect) Move(rect);
    return S_OK;
  });
}

STDMETHODIMP CAddIn::Deactivate() {
  if (pageWindow) DestroyWindow(pageWindow);
  pageWindow = nullptr;
  return S_OK;
}

STDMETHODIMP CAddIn::GetPageInfo(PROPPAGEINFO* info) {
  return Guarded(HRESULT(E_OUTOFMEMORY), [&]() -> HRESULT {
    if (!info) return E_POINTER;
    std::wstring title = LoadText(IDS_PAGE_TITLE);
    // The byte count includes the terminating null: a 10-character title takes 22 bytes. The
    // caller frees the title with the COM task allocator.
    size_t bytes = (title.size() + 1) * sizeof(wchar_t);
    LPOLESTR copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!copy) return E_OUTOFMEMORY;
    memcpy(copy, title.c_str(), bytes);
    info->cb = sizeof(PROPPAGEINFO);
    info->pszTitle = copy;
    info->size = PageSize();
    info->pszDocString = nullptr;
    info->pszHelpFile = nullptr;
    info->dwHelpContext = 0;
    return S_OK;
  });
}

STDMETHODIMP CAddIn::SetObjects(ULONG count, IUnknown** objects) {
  // A null array is allowed only with a zero count.
  if (count && !objects) return E_POINTER;
  // The old objects are released first, so a failed allocation leaves the page with none.
  ReleasePageObjects();
  if (count == 0) return S_OK;
  pageObjects = new (std::nothrow) IUnknown*[count];
  if (!pageObjects) return E_OUTOFMEMORY;
  for (ULONG i = 0; i < count; ++i) {
    pageObjects[i] = objects[i];
    if (objects[i]) objects[i]->AddRef();
  }
  pageObjectCount = count;
  // Apply without the page ever shown must hand back the objects' own value.
  ReadPageObjects();
  return S_OK;
}

STDMETHODIMP CAddIn::Show(UINT command) {
  if (pageWindow) ShowWindow(pageWindow, int(command));
  return S_OK;
}

STDMETHODIMP CAddIn::Move(LPCRECT rect) {
  if (!rect) return E_POINTER;
  if (pageWindow)
    MoveWindow(pageWindow, rect->left, rect->top, rect->right - rect->left,
               rect->bottom - rect->top, TRUE);
  return S_OK;
}

STDMETHODIMP CAddIn::IsPageDirty() { return pageDirty ? S_OK : S_FALSE; }

STDMETHODIMP CAddIn::Apply() {
  // Every object that supports IPropertyLink receives the value, whereas ReadPageObjects reads
  // only the first.
  for (ULONG i = 0; i < pageObjectCount; ++i) {
    IPropertyLink* link = nullptr;
    if (pageObjects[i] &&
        SUCCEEDED(pageObjects[i]->QueryInterface(IID_IPropertyLink, reinterpret_cast<void**>(&link)))) {
      link->put_Enabled(pageEnabled);
      link->Release();
    }
  }
  // The page becomes clean only after the value has been sent.
  if (pageDirty) {
    pageDirty = FALSE;
    if (pageSite) pageSite->OnStatusChange(PROPPAGESTATUS_CLEAN);
  }
  return S_OK;
}

STDMETHODIMP CAddIn::Help(LPCOLESTR) { return E_NOTIMPL; }

STDMETHODIMP CAddIn::TranslateAccelerator(MSG* message) {
  if (!message) return E_POINTER;
  // IsDialogMessageW consumes keyboard messages meant for the dialog, such as Tab; anything else
  // gets S_FALSE so the frame handles it.
  return pageWindow && IsDialogMessageW(pageWindow, message) ? S_OK : S_FALSE;
}
