IF OBJECT_ID(N'dbo.kivo_policy_targets', N'U') IS NULL
CREATE TABLE [dbo].[kivo_policy_targets] (
    [run_id] NVARCHAR(400) NOT NULL,
    [scenario] NVARCHAR(400) NOT NULL,
    [product] NVARCHAR(400) NOT NULL,
    [pol_number] NVARCHAR(400) NOT NULL,
    [target_label] NVARCHAR(400) NOT NULL,
    [p_inforce] FLOAT,
    [solved_premium] FLOAT,
    PRIMARY KEY ([run_id], [scenario], [product], [pol_number], [target_label])
)
