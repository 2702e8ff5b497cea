// The application's delegates: landscape only, and the store saved only with changes.
#include <gtest/gtest.h>

#include <QWidget>

#include "app/AppEntry.h"
#include "tests/app/AppTestSupport.h"

using namespace tessaly;

TEST(AppEntry, EveryWindowIsLandscapeOnly) {
    AppDelegate delegate;
    QWidget window;
    EXPECT_EQ(delegate.supportedInterfaceOrientations(&window), 24u);
    EXPECT_EQ(delegate.supportedInterfaceOrientations(nullptr), 24u);
}

TEST(AppEntry, GoingToTheBackgroundMakesTheStoreOnceAndSavesOnlyChanges) {
    OxalApp app;
    app.sceneDidEnterBackground();
    EXPECT_EQ(app.appDelegate().containerCreations(), 1);
    EXPECT_EQ(app.appDelegate().persistentContainer().saveCount(), 0);
    app.sceneDidEnterBackground();
    EXPECT_EQ(app.appDelegate().containerCreations(), 1);
    app.appDelegate().persistentContainer().markChanged();
    app.sceneDidEnterBackground();
    EXPECT_EQ(app.appDelegate().persistentContainer().saveCount(), 1);
    EXPECT_FALSE(app.appDelegate().persistentContainer().hasChanges());
}
